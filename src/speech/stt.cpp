#include "speech/stt.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

#include <whisper.h>

namespace network::stt {

namespace {

// Clips up to this length (3 s at 16 kHz) may get the short-clip prompt.
constexpr std::size_t SHORT_CLIP_SAMPLES = 48'000;
constexpr std::size_t SHORT_CLIP_MAX_TERMS = 12;

constexpr std::string_view NO_CONTEXT_TEXT = "Failed to create a new whisper context.";
constexpr std::string_view EMPTY_INPUT_TEXT = "Input sample buffer was empty.";

// Captions the model writes for sounds rather than speech: "(müzik)", "[alkış]", "*gülüşmeler*".
bool caption(std::string_view text) {
    if (text.empty()) return false;
    const char first = text.front();
    const char last = text.back();
    return (first == '(' && last == ')') || (first == '*' && last == '*') || (first == '[' && last == ']');
}

}  // namespace

std::optional<std::string> decode_prompt(std::size_t samples, std::optional<std::string_view> prompt,
                                         bool short_clip_prompt) {
    std::string chosen;
    if (samples <= SHORT_CLIP_SAMPLES && short_clip_prompt) {
        std::vector<std::string_view> terms;
        std::string_view rest = prompt.value_or("");
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view term = util::unicode::trim(rest.substr(0, comma));
            if (!term.empty() && terms.size() < SHORT_CLIP_MAX_TERMS) terms.push_back(term);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        chosen = terms.empty() ? std::string("Türkçe kısa komut.")
                               : fmt::format("{}. Türkçe kısa komut.", fmt::join(terms, ", "));
    } else if (prompt) {
        chosen = std::string(*prompt);
    }
    if (util::unicode::trim(chosen).empty()) return std::nullopt;
    return chosen;
}

std::string join_segment_texts(std::span<const char* const> segments) {
    std::string joined;
    for (const char* raw : segments) {
        if (raw == nullptr) continue;
        const std::string text = util::unicode::lossy_utf8(raw);
        const std::string_view trimmed = util::unicode::trim(text);
        if (trimmed.empty() || caption(trimmed) || is_watermark_segment(trimmed)) continue;
        joined += trimmed;
        joined += ' ';
    }
    const std::string_view whole = util::unicode::trim(joined);
    if (whole.empty() || caption(whole) || is_watermark_segment(whole)) return {};
    return compress_repetitions(whole);
}

std::string whisper_error_description(int code) {
    switch (code) {
    case -1:
        return "Failed to calculate the spectrogram for some reason.";
    case 7:
        return "Failed to run the encoder.";
    case 8:
        return "Failed to run the decoder.";
    default:
        return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

namespace {

// One message of the engine being put together on this thread.
struct EngineMessage {
    EngineLogLevel level = EngineLogLevel::None;
    std::string text;
};

thread_local EngineMessage t_engine_message;

void write_engine_lines(EngineMessage& message, bool flush_rest) {
    const char* level = message.level == EngineLogLevel::Error ? "ERROR" : "WARN";
    for (std::size_t end; (end = message.text.find('\n')) != std::string::npos;) {
        std::string_view line = util::unicode::trim(std::string_view(message.text).substr(0, end));
        if (!line.empty()) logging::write(level, fmt::format("whisper.cpp: {}", line));
        message.text.erase(0, end + 1);
    }
    if (!flush_rest) return;
    std::string_view rest = util::unicode::trim(message.text);
    if (!rest.empty()) logging::write(level, fmt::format("whisper.cpp: {}", rest));
    message.text.clear();
}

}  // namespace

void engine_log(EngineLogLevel level, std::string_view text) {
    EngineMessage& message = t_engine_message;
    if (level != EngineLogLevel::Continue) {
        // A new message: whatever the last one left without a line feed is complete now.
        if (message.level == EngineLogLevel::Warn || message.level == EngineLogLevel::Error)
            write_engine_lines(message, true);
        message.level = level;
        message.text.clear();
    }
    if (message.level != EngineLogLevel::Warn && message.level != EngineLogLevel::Error) return;
    message.text.append(text);
    write_engine_lines(message, false);
}

util::Result<std::string> Stt::transcribe(std::span<const float> samples, std::string_view language,
                                          std::optional<std::string_view> prompt) const {
    return transcribe_with(samples, language, prompt, SttOptions::defaults());
}

util::Result<std::string> Stt::decode(std::span<const float> samples, std::string_view language,
                                      std::string_view prompt, const SttOptions& options) const {
    return transcribe_with(samples, language, prompt.empty() ? std::nullopt : std::optional(prompt), options);
}

struct Stt::Context {
    explicit Context(whisper_context* handle) : context(handle) {}
    ~Context() { whisper_free(context); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    whisper_context* context;
};

namespace {

// The last path component as text, as a file name is shown (a trailing separator ignored).
std::string file_name_of(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path name = std::filesystem::path(text).filename();
    if (name.empty() || name == "." || name == ".." || name == "/") return {};
    return util::unicode::lossy_utf8(name.native());
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

EngineLogLevel engine_level(ggml_log_level level) {
    switch (level) {
    case GGML_LOG_LEVEL_DEBUG:
        return EngineLogLevel::Debug;
    case GGML_LOG_LEVEL_INFO:
        return EngineLogLevel::Info;
    case GGML_LOG_LEVEL_WARN:
        return EngineLogLevel::Warn;
    case GGML_LOG_LEVEL_ERROR:
        return EngineLogLevel::Error;
    case GGML_LOG_LEVEL_CONT:
        return EngineLogLevel::Continue;
    default:
        return EngineLogLevel::None;
    }
}

// whisper.cpp and ggml print to standard error until they are given a log callback; this is
// done once, before the first model is loaded.
void route_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set([](ggml_log_level level, const char* text, void*) {
            engine_log(engine_level(level), text ? text : "");
        }, nullptr);
    });
}

// One decoder state on the shared context, freed on every path.
class DecoderState {
public:
    explicit DecoderState(whisper_state* state) : state_(state) {}
    ~DecoderState() {
        if (state_ != nullptr) whisper_free_state(state_);
    }
    DecoderState(const DecoderState&) = delete;
    DecoderState& operator=(const DecoderState&) = delete;
    whisper_state* get() const { return state_; }

private:
    whisper_state* state_;
};

}  // namespace

util::Result<Stt> Stt::load_with(const std::filesystem::path& path, bool flash_attn) {
    if (!util::unicode::valid_utf8(path.native())) return util::fail("Model yolu geçersiz UTF-8");
    route_engine_log();

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = flash_attn;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    whisper_context* handle = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (handle == nullptr) return util::fail("Whisper modeli yüklenemedi ({}): {}", path.native(), NO_CONTEXT_TEXT);
    return Stt(std::make_shared<const Context>(handle), file_name_of(path));
}

util::Result<std::string> Stt::transcribe_with(std::span<const float> samples, std::string_view language,
                                               std::optional<std::string_view> prompt,
                                               const SttOptions& options) const {
    const DecoderState state(whisper_init_state(context_->context));
    if (state.get() == nullptr) return util::fail("Whisper state oluşturulamadı: {}", NO_CONTEXT_TEXT);

    // Every parameter that matters is set explicitly: whisper.cpp's defaults have changed
    // between versions (flash attention, best_of, printing, non-speech tokens).
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.strategy = WHISPER_SAMPLING_GREEDY;
    params.greedy.best_of = 1;
    params.n_threads = options.threads.value_or(default_threads());
    params.no_context = options.no_context;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature = 0.0f;
    params.temperature_inc = options.temperature_inc.value_or(DEFAULT_TEMPERATURE_INC);
    if (options.audio_ctx) params.audio_ctx = *options.audio_ctx;
    params.no_speech_thold = 0.6f;

    // C strings cannot carry a NUL; such a language or prompt is refused rather than cut short.
    const std::optional<std::string> initial_prompt = decode_prompt(samples.size(), prompt, options.short_clip_prompt);
    if (holds_nul(language) || (initial_prompt && holds_nul(*initial_prompt))) {
        return util::fail("Transkripsiyon başarısız: {}", "dil kodu ya da istem NUL karakteri içeriyor");
    }

    // "auto" hands no language over, so whisper.cpp detects it and then transcribes in it.
    const std::string language_code(language);
    params.language = language == "auto" ? nullptr : language_code.c_str();
    params.detect_language = false;
    params.initial_prompt = initial_prompt ? initial_prompt->c_str() : nullptr;

    if (samples.empty()) return util::fail("Transkripsiyon başarısız: {}", EMPTY_INPUT_TEXT);
    const int code = whisper_full_with_state(context_->context, state.get(), params, samples.data(),
                                             static_cast<int>(samples.size()));
    if (code != 0) return util::fail("Transkripsiyon başarısız: {}", whisper_error_description(code));

    const int count = whisper_full_n_segments_from_state(state.get());
    std::vector<const char*> texts;
    texts.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) texts.push_back(whisper_full_get_segment_text_from_state(state.get(), i));
    return join_segment_texts(texts);
}

}  // namespace network::stt
