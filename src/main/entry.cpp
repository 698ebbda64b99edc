#include "main/entry.hpp"

#include <charconv>

#include "logging/log.hpp"
#include "main/cli.hpp"

namespace main_entry {

namespace {

int start_application(const std::vector<std::string>&) {
    logging::write("ERROR", "[orlosayl] Uygulama kabuğu bu derlemede yok");
    return 1;
}

}  // namespace

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Mode choose_mode(const std::vector<std::string>& args) {
    if (args.size() < 2) return ApplicationMode{};
    const std::string& word = args[1];
    if (word == "--mikrofon-testi") {
        MicrophoneTestMode mode;
        if (args.size() > 2) mode.seconds = parse_seconds(args[2]).value_or(DEFAULT_TEST_SECONDS);
        if (args.size() > 3) mode.device = args[3];
        return mode;
    }
    if (word == "--transcribe" && args.size() >= 3) return TranscribeMode{args[2]};
    return ApplicationMode{};
}

int run(const std::vector<std::string>& args) {
    Mode mode = choose_mode(args);
    if (auto* test = std::get_if<MicrophoneTestMode>(&mode)) return cli_mikrofon_testi(test->seconds, test->device);
    if (auto* file = std::get_if<TranscribeMode>(&mode)) cli_transcribe(file->path);
    return start_application(args);
}

}  // namespace main_entry
