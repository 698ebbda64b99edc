#include "speech/stt.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "speech/engine_thread.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

#include <ggml.h>
#include <whisper.h>

namespace speech::stt {

namespace {

// Clips up to this length (3 s at 16 kHz) may get the short-clip prompt.
constexpr std::size_t SHORT_CLIP_SAMPLES = 48'000;
constexpr std::size_t SHORT_CLIP_MAX_TERMS = 12;

constexpr std::string_view NO_CONTEXT_TEXT = "Failed to create a new whisper context.";
constexpr std::string_view EMPTY_INPUT_TEXT = "Input sample buffer was empty.";
// No model file where the model is looked for: the user's to mend, by placing or downloading one.
constexpr std::string_view MISSING_MODEL_TEXT = "model dosyası yok";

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

std::string_view prompt_tail(std::string_view prompt) {
    if (prompt.size() <= PROMPT_MAX_BYTES) return prompt;
    std::size_t start = prompt.size() - PROMPT_MAX_BYTES;
    while (start < prompt.size() && (static_cast<unsigned char>(prompt[start]) & 0xC0) == 0x80) ++start;
    const std::size_t blank = prompt.find_first_of(" \t\n", start);
    if (blank != std::string_view::npos) start = blank + 1;
    return prompt.substr(start);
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
        case -1: return "Failed to calculate the spectrogram for some reason.";
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

namespace {

// One message of the engine being put together on this thread.
struct EngineMessage {
    EngineLogLevel level = EngineLogLevel::None;
    std::string text;
};

thread_local EngineMessage t_engine_message;

// The engine's warnings and errors are in its own words, for whoever reads the log file; what
// failed reaches the user as the program's own message.
void write_engine_lines(EngineMessage& message, bool flush_rest) {
    const std::string_view level = logging::DEBUG;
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
    struct Free {
        void operator()(whisper_context* context) const { whisper_free(context); }
    };

    explicit Context(whisper_context* handle) : context(handle) {}

    // Declared first, so freed last: the engine thread has ended (or is ending on its own after
    // its last job) before the context goes.
    std::unique_ptr<whisper_context, Free> context;
    EngineThread engine;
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
        case GGML_LOG_LEVEL_DEBUG: return EngineLogLevel::Debug;
        case GGML_LOG_LEVEL_INFO: return EngineLogLevel::Info;
        case GGML_LOG_LEVEL_WARN: return EngineLogLevel::Warn;
        case GGML_LOG_LEVEL_ERROR: return EngineLogLevel::Error;
        case GGML_LOG_LEVEL_CONT: return EngineLogLevel::Continue;
        default: return EngineLogLevel::None;
    }
}

// whisper.cpp and ggml print to standard error until they are given a log callback; this is
// done once, before the first model is loaded.
void route_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(
            [](ggml_log_level level, const char* text, void*) { engine_log(engine_level(level), text ? text : ""); },
            nullptr);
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

std::optional<std::string> model_file_fault(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    std::uintmax_t at = 0;
    const auto take = [&](void* out, std::size_t bytes) {
        if (size - at < bytes) return false;
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
        at += bytes;
        return static_cast<bool>(in);
    };
    const auto skip = [&](std::uintmax_t bytes) {
        if (size - at < bytes) return false;
        at += bytes;
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in);
    };
    const std::string cut = "dosya yarıda kesilmiş";
    const std::string invalid = "model başlığı geçersiz";

    std::uint32_t magic = 0;
    if (!take(&magic, sizeof magic) || magic != GGML_FILE_MAGIC) return "bir ggml model dosyası değil";
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state,
    // n_text_head, n_text_layer, n_mels, ftype
    std::array<std::int32_t, 11> hparams{};
    if (!take(hparams.data(), sizeof hparams)) return cut;
    constexpr std::array<std::int32_t, 10> LIMITS{1 << 20, 1 << 16, 1 << 16, 1 << 10, 1 << 10,
                                                  1 << 16, 1 << 16, 1 << 10, 1 << 10, 1 << 10};
    for (std::size_t i = 0; i < LIMITS.size(); ++i) {
        if (hparams[i] <= 0 || hparams[i] > LIMITS[i]) return invalid;
    }
    if (hparams[2] != hparams[6]) return invalid;
    // The weight types ggml converts to a tensor type (any other one ends the process there).
    const std::int32_t ftype = hparams[10] % GGML_QNT_VERSION_FACTOR;
    const bool known_ftype = ftype >= GGML_FTYPE_ALL_F32 && ftype <= GGML_FTYPE_MOSTLY_Q1_0 &&
                             ftype != GGML_FTYPE_MOSTLY_Q4_1_SOME_F16 && ftype != 5 && ftype != 6;
    if (hparams[10] < 0 || !known_ftype) return invalid;

    std::int32_t n_mel = 0;
    std::int32_t n_fft = 0;
    if (!take(&n_mel, sizeof n_mel) || !take(&n_fft, sizeof n_fft)) return cut;
    if (n_mel <= 0 || n_mel > 1 << 10 || n_fft <= 0 || n_fft > 1 << 16) return invalid;
    if (!skip(static_cast<std::uintmax_t>(n_mel) * static_cast<std::uintmax_t>(n_fft) * sizeof(float))) return cut;

    std::int32_t n_vocab = 0;
    if (!take(&n_vocab, sizeof n_vocab)) return cut;
    if (n_vocab < 0 || n_vocab > 1 << 20) return invalid;
    for (std::int32_t i = 0; i < n_vocab; ++i) {
        std::uint32_t length = 0;
        if (!take(&length, sizeof length) || !skip(length)) return cut;
    }

    while (at < size) {
        std::int32_t header[3] = {};  // n_dims, name length, type
        if (!take(header, sizeof header)) return cut;
        const auto [n_dims, name_length, type] = header;
        if (n_dims < 1 || n_dims > 4 || name_length < 1 || name_length > 1 << 10 || type < 0 ||
            type >= GGML_TYPE_COUNT) {
            return invalid;
        }
        const auto ggml = static_cast<ggml_type>(type);
        const std::size_t type_size = ggml_type_size(ggml);
        const std::int64_t block = ggml_blck_size(ggml);
        if (type_size == 0 || block <= 0) return invalid;
        std::int64_t elements = 1;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t extent = 0;
            if (!take(&extent, sizeof extent)) return cut;
            if (extent <= 0 || elements > std::numeric_limits<std::int32_t>::max() / extent) return invalid;
            elements *= extent;
        }
        if (!skip(static_cast<std::uintmax_t>(name_length))) return cut;
        if (!skip(static_cast<std::uintmax_t>(elements) * type_size / static_cast<std::uintmax_t>(block))) return cut;
    }
    return std::nullopt;
}

util::Result<Stt> Stt::load_with(const std::filesystem::path& path, bool flash_attn) {
    if (!util::unicode::valid_utf8(path.native())) return util::fail("Model yolu geçersiz UTF-8");
    route_engine_log();

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = flash_attn;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    // whisper.cpp would report a missing file in lines of its own on every start without a model.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 ? errno == ENOENT || errno == ENOTDIR : !S_ISREG(info.st_mode))
        return util::fail("Whisper modeli yüklenemedi ({}): {}", path.native(), MISSING_MODEL_TEXT);
    if (auto fault = model_file_fault(path))
        return util::fail("Whisper modeli yüklenemedi ({}): {}", path.native(), *fault);
    whisper_context* handle = nullptr;
    try {
        handle = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    } catch (const std::exception& broken) {
        return util::fail("Whisper modeli yüklenemedi ({}): {}", path.native(), broken.what());
    }
    if (handle == nullptr) return util::fail("Whisper modeli yüklenemedi ({}): {}", path.native(), NO_CONTEXT_TEXT);
    return Stt(std::make_shared<const Context>(handle), file_name_of(path));
}

namespace {

// The prompt as the decoder's tokens: the tokens of its tail (prompt_tail), of which the decoder
// keeps the last ones that fit half its text context beside the token that marks a prompt, as
// whisper.cpp would keep them from the text itself.
std::vector<whisper_token> prompt_tokens(whisper_context* context, std::string_view prompt) {
    const std::string tail(prompt_tail(prompt));
    // Every token stands for at least one byte, so this never is too few.
    std::vector<whisper_token> tokens(tail.size() + 1);
    const int count = whisper_tokenize(context, tail.c_str(), tokens.data(), static_cast<int>(tokens.size()));
    tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    const auto kept = static_cast<std::size_t>(std::max(whisper_n_text_ctx(context) / 2 - 1, 1));
    if (tokens.size() > kept) tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(kept));
    return tokens;
}

// One transcription on the engine thread.
util::Result<std::string> run_transcription(whisper_context* context, std::span<const float> samples,
                                            std::string_view language, std::optional<std::string_view> prompt,
                                            const SttOptions& options) {
    const DecoderState state(whisper_init_state(context));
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
    // The prompt goes over as tokens of a bounded length, so that no dictionary makes the
    // tokenizer overflow its stack or the transcription crawl.
    const std::vector<whisper_token> prompt_ids =
        initial_prompt ? prompt_tokens(context, *initial_prompt) : std::vector<whisper_token>();
    params.initial_prompt = nullptr;
    params.prompt_tokens = prompt_ids.empty() ? nullptr : prompt_ids.data();
    params.prompt_n_tokens = static_cast<int>(prompt_ids.size());

    if (samples.empty()) return util::fail("Transkripsiyon başarısız: {}", EMPTY_INPUT_TEXT);
    const int code =
        whisper_full_with_state(context, state.get(), params, samples.data(), static_cast<int>(samples.size()));
    if (code != 0) return util::fail("Transkripsiyon başarısız: {}", whisper_error_description(code));

    const int count = whisper_full_n_segments_from_state(state.get());
    std::vector<const char*> texts;
    texts.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) texts.push_back(whisper_full_get_segment_text_from_state(state.get(), i));
    return join_segment_texts(texts);
}

// run_transcription with what the engine throws (an allocation that failed) as its error, so
// that every request is answered.
util::Result<std::string> answer(whisper_context* context, std::span<const float> samples, std::string_view language,
                                 std::optional<std::string_view> prompt, const SttOptions& options) {
    try {
        return run_transcription(context, samples, language, prompt, options);
    } catch (const std::exception& failed) {
        return util::fail("Transkripsiyon başarısız: {}", failed.what());
    }
}

}  // namespace

util::Result<std::string> Stt::transcribe_with(std::span<const float> samples, std::string_view language,
                                               std::optional<std::string_view> prompt,
                                               const SttOptions& options) const {
    whisper_context* context = context_->context.get();
    if (context_->engine.is_current()) return answer(context, samples, language, prompt, options);
    // The caller waits, so the job may read the caller's samples and texts where they are.
    std::promise<util::Result<std::string>> result;
    auto answered = result.get_future();
    context_->engine.post([&] { result.set_value(answer(context, samples, language, prompt, options)); });
    return answered.get();
}

void Stt::decode_async(DecodeRequest request, DecodeDone done) const {
    context_->engine.post([context = context_, request = std::move(request), done = std::move(done)] {
        const std::string_view prompt = request.prompt;
        done(answer(context->context.get(), request.samples, request.language,
                    prompt.empty() ? std::nullopt : std::optional(prompt), request.options));
    });
}

bool is_language_code(std::string_view code) {
    // whisper_lang_id would log an error for an unknown code; the list is read instead.
    for (int id = 0; id <= whisper_lang_max_id(); ++id) {
        const char* known = whisper_lang_str(id);
        if (known != nullptr && code == known) return true;
    }
    return false;
}

}  // namespace speech::stt
