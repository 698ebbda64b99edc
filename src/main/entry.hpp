#pragma once
// The program's entry: the choice of a mode by the first argument, and running it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace main_entry {

// The microphone test's length when no valid number was given.
inline constexpr std::uint64_t DEFAULT_TEST_SECONDS = 3;

struct ApplicationMode {};
struct MicrophoneTestMode {
    std::uint64_t seconds = DEFAULT_TEST_SECONDS;
    std::optional<std::string> device;
};
struct TranscribeMode {
    std::string path;
};
// "--bench", "--compare" or "--bench-enhance": the benchmarks get the whole argument list.
struct BenchMode {};
// "--watermark-temizle": the arguments after the mode word.
struct WatermarkMode {
    std::vector<std::string> args;
};
using Mode = std::variant<ApplicationMode, MicrophoneTestMode, TranscribeMode, BenchMode, WatermarkMode>;

// args[1], compared whole and case-sensitively, selects the mode; later mode words have no
// effect. "--transcribe" without a path starts the application.
Mode choose_mode(const std::vector<std::string>& args);

// An optional "+" and one or more decimal digits, at most 2^64 − 1; anything else is none.
std::optional<std::uint64_t> parse_seconds(std::string_view text);

// The desktop application's program, beside `orlo-voice` in the same folder. The command-line
// modes run in `orlo-voice`, which is linked without GTK and WebKit, so that they do not pay for
// loading them; the application mode replaces that process with this program.
inline constexpr std::string_view APPLICATION_PROGRAM = "orlo-voice-app";

// The program's arguments as texts; none, after an error line naming the argument on standard
// error, when one is not valid UTF-8 (the program then stops before any mode is chosen).
std::optional<std::vector<std::string>> text_arguments(int argc, char** argv);

// The modes that talk to the sound server or to HTTP servers (the microphone test and
// "--bench-enhance"): `orlo-voice` leaves them to APPLICATION_PROGRAM, which runs them without
// starting its window, so that `orlo-voice` itself is linked with neither PulseAudio nor libcurl
// and every other mode starts without mapping their libraries.
bool runs_in_application_program(const std::vector<std::string>& args);

// Runs the command-line mode chosen by args[1] and returns the process exit status (the file
// transcription and the benchmarks end the process themselves); none when args[1] chooses the
// application or a mode that runs in APPLICATION_PROGRAM.
std::optional<int> run_command_line(const std::vector<std::string>& args);

// Moves an earlier version's folders before a command-line mode uses them; the status to end
// with when the data folder could not be moved (the reason on standard error), else none.
std::optional<int> prepare_folders();

// As run_command_line, and also the modes that run in APPLICATION_PROGRAM; none when args[1]
// chooses the application.
std::optional<int> run_any_command_line(const std::vector<std::string>& args);

// Replaces the process with APPLICATION_PROGRAM from the folder of the running executable, with
// the same arguments; returns 1 after an error line on standard error when it cannot.
int exec_application(char** argv);

// A benchmark mode's body: `bench::run`, or `bench::run_speech` where the HTTP client is not
// linked.
using BenchRunner = util::Result<void> (*)(const std::vector<std::string>& args);

// Runs the benchmark mode, prints "Bench hatası: {chain}" on failure, flushes both streams and
// ends the process at once with 0 or 1, without exit handlers.
[[noreturn]] void run_bench(const std::vector<std::string>& args, BenchRunner mode);

// Runs the history clean-up; 0, or 1 after "Watermark bakımı başarısız: {chain}".
int run_watermark(const std::vector<std::string>& args);

}  // namespace main_entry
