// The command-line modes as the desktop application's program runs them: every mode, those that
// `orlo-voice` leaves to it (the sound server's and the HTTP servers') included.

#include "bench/bench.hpp"
#include "main/cli.hpp"
#include "main/entry.hpp"

namespace main_entry {

std::optional<int> run_any_command_line(const std::vector<std::string>& args) {
    const Mode mode = choose_mode(args);
    if (std::holds_alternative<MicrophoneTestMode>(mode) || std::holds_alternative<BenchMode>(mode)) {
        if (auto status = prepare_folders()) return status;
    }
    if (const auto* test = std::get_if<MicrophoneTestMode>(&mode))
        return cli_mikrofon_testi(test->seconds, test->device);
    if (std::holds_alternative<BenchMode>(mode)) run_bench(args, bench::run);
    return run_command_line(args);
}

}  // namespace main_entry
