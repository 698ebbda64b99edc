/*
 * Turns the raw argument vector into checked texts, picks one Mode from them, and then runs that
 * mode or hands control back. An empty status tells the caller to go on: from prepare_folders it
 * means the folders are ready, from run_command_line that the mode belongs to the application
 * program. choose_mode keeps no state, so it can be asked again about the same list and gives the
 * same answer.
 */
#include "main/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "bench/bench.hpp"
#include "main/cli.hpp"
#include "main/old_folders.hpp"
#include "storage/watermark.hpp"
#include "util/decimal.hpp"
#include "util/error.hpp"
#include "util/unicode.hpp"

namespace main_entry {

namespace {

// BenchMode does not record which of the three words was given, so code that needs to know reads
// args[1] again.
bool is_bench_word(const std::string& word) {
    return word == "--bench" || word == "--compare" || word == "--bench-enhance";
}

void print_error_line(std::string_view prefix, const util::Error& error) {
    std::string line = fmt::format("{}{}\n", prefix, error.chain());
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::optional<std::uint64_t> parse_seconds(std::string_view text) { return util::decimal_or_none<std::uint64_t>(text); }

Mode choose_mode(const std::vector<std::string>& args) {
    if (args.size() < 2) return ApplicationMode{};
    const std::string& word = args[1];
    if (is_bench_word(word)) return BenchMode{};
    if (word == "--watermark-temizle") return WatermarkMode{{args.begin() + 2, args.end()}};
    if (word == "--mikrofon-testi") {
        MicrophoneTestMode mode;
        // The device is positional: "10 usb" gives 10 seconds and the device usb, while "usb"
        // alone fails as a number and leaves 3 seconds and no device.
        if (args.size() > 2) mode.seconds = parse_seconds(args[2]).value_or(DEFAULT_TEST_SECONDS);
        if (args.size() > 3) mode.device = args[3];
        return mode;
    }
    if (word == "--transcribe" && args.size() >= 3) return TranscribeMode{args[2]};
    return ApplicationMode{};
}

bool runs_in_application_program(const std::vector<std::string>& args) {
    return std::holds_alternative<MicrophoneTestMode>(choose_mode(args)) ||
           (args.size() > 1 && args[1] == "--bench-enhance");
}

void run_bench(const std::vector<std::string>& args, BenchRunner mode) {
    auto result = mode(args);
    int status = 0;
    if (!result) {
        print_error_line("Bench hatası: ", result.error());
        status = 1;
    }
    // _exit flushes nothing, so buffered results would be lost; std::cout goes first because by
    // default it writes through stdout.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
    ::_exit(status);
}

int run_watermark(const std::vector<std::string>& args) {
    auto result = storage::watermark::run(args);
    if (result) return 0;
    print_error_line("Watermark bakımı başarısız: ", result.error());
    return 1;
}

std::optional<std::vector<std::string>> text_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (!util::unicode::valid_utf8(arg)) {
            // Index 0 is the program's own name, so the first word after it is reported as 1.
            std::fprintf(stderr, "argüman geçerli UTF-8 değil: %d. argüman\n", i);
            return std::nullopt;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::optional<int> prepare_folders() {
    auto moved = move_old_folders();
    if (moved) return std::nullopt;
    print_error_line("", moved.error());
    return 1;
}

std::optional<int> run_command_line(const std::vector<std::string>& args) {
    // Turned away before prepare_folders, so no folder is moved for a mode that does not run here.
    if (runs_in_application_program(args)) return std::nullopt;
    Mode mode = choose_mode(args);
    if (std::holds_alternative<ApplicationMode>(mode)) return std::nullopt;
    if (auto status = prepare_folders()) return status;
    if (std::holds_alternative<BenchMode>(mode)) run_bench(args, bench::run_speech);
    if (auto* cleanup = std::get_if<WatermarkMode>(&mode)) return run_watermark(cleanup->args);
    if (auto* file = std::get_if<TranscribeMode>(&mode)) cli_transcribe(file->path);
    return std::nullopt;
}

int exec_application(char** argv) {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    const std::filesystem::path program = self.parent_path() / APPLICATION_PROGRAM;
    // execv returns only on failure. When the link could not be read, program is the bare file
    // name, which execv would look for in the current folder, so the call is skipped.
    if (!failed) ::execv(program.c_str(), argv);
    const std::string line = fmt::format("uygulama başlatılamadı: {}: {}\n", program.string(),
                                         failed ? failed.message() : util::errno_text(errno));
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace main_entry
