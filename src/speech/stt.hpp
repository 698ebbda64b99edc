#pragma once
// Speech to text: the one loaded whisper.cpp model, its fixed decoder parameters, and the
// filters that remove what the model hallucinates on silence and noise (subtitle credits,
// captions in brackets, long runs of a repeated word or phrase).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "speech/stt_options.hpp"
#include "speech/transcriber.hpp"
#include "util/error.hpp"

namespace speech::stt {

// ---------------------------------------------------------------------------------------------
// Hallucination filters

// Loose form for comparing a transcript with known credit lines: lower-cased, dotless and
// dotted i folded to "i", URL prefixes removed, white space collapsed, punctuation trimmed.
std::string normalize_for_match(std::string_view text);

// True when the text is a subtitle-credit line (or several copies of one).
bool is_watermark_segment(std::string_view text);

// Collapses four or more consecutive copies of a phrase of one to four words into its first
// copy; logs the number of dropped words when anything was dropped.
std::string compress_repetitions(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Engine

// The initial prompt handed to the decoder for a clip of `samples` samples: for a short clip
// with the short-clip option, the prompt's comma-separated terms (at most 12) followed by
// "Türkçe kısa komut."; otherwise the prompt unchanged. None when the result is absent or blank.
std::optional<std::string> decode_prompt(std::size_t samples, std::optional<std::string_view> prompt,
                                         bool short_clip_prompt);

// The end of a prompt that is handed to the engine's tokenizer: at most PROMPT_MAX_BYTES bytes,
// starting after a blank when one is within that end (so no word is cut at its front) and
// never inside a UTF-8 character. whisper.cpp's tokenizer splits its text with a std::regex
// whose matching recurses once per character of a word: a word of some 30,000 letters
// overflows the engine thread's stack, and long prompts take minutes. The decoder reads only
// the last half of its text context in prompt tokens (some 700 characters of Turkish), so this
// end is all it would read of any prompt the program makes.
inline constexpr std::size_t PROMPT_MAX_BYTES = 2'048;
std::string_view prompt_tail(std::string_view prompt);

// The transcript made of the decoder's raw segment texts (null entries are skipped; bytes that
// are not UTF-8 are replaced): captions in brackets, parentheses or asterisks and credit lines
// are dropped, the rest joined with blanks and its repetitions compressed.
std::string join_segment_texts(std::span<const char* const> segments);

// Walks a ggml model file as whisper.cpp's loader reads it (the header of sizes, the mel filters,
// the vocabulary, then each tensor's header and data) without keeping anything, and answers why
// the file is no loadable model: "bir ggml model dosyası değil", "dosya yarıda kesilmiş" or
// "model başlığı geçersiz". whisper.cpp's loader trusts the sizes it reads (an impossible size
// ends the process, and a file cut before its tensors loads as an empty model that hears
// nothing), so Stt::load_with asks this first. None for a sound file, and for a file that cannot
// be opened, which whisper.cpp reports itself (a missing one Stt::load_with refuses first).
std::optional<std::string> model_file_fault(const std::filesystem::path& path);

// The description of a non-zero result of whisper_full_with_state.
std::string whisper_error_description(int code);

// The speech engine's own log output (whisper.cpp and ggml), which arrives in pieces: a
// message, then possibly continuations of it, each ending its line with a line feed. Warnings
// and errors go to the log file line by line at the level "DEBUG" (prefixed "whisper.cpp: ");
// debug and information output is dropped, so that the engine prints nothing of its own.
enum class EngineLogLevel { None, Debug, Info, Warn, Error, Continue };
void engine_log(EngineLogLevel level, std::string_view text);

// One loaded speech model. Copies share the same whisper.cpp context and its engine thread,
// which end with the last copy (and the last request still queued). Any thread may transcribe:
// every transcription runs on the engine thread, one after another, each with a decoder state of
// its own.
class Stt final : public Transcriber {
public:
    // Loads a ggml speech model file. Flash attention is fixed here for the model's lifetime.
    static util::Result<Stt> load_with(const std::filesystem::path& path, bool flash_attn);
    static util::Result<Stt> load(const std::filesystem::path& path) { return load_with(path, false); }

    // Transcribes 16 kHz mono samples. `language` is a whisper.cpp language code or "auto"
    // (detect the spoken language). The text is trimmed and may be empty.
    util::Result<std::string> transcribe_with(std::span<const float> samples, std::string_view language,
                                              std::optional<std::string_view> prompt, const SttOptions& options) const;

    // transcribe_with with SttOptions::defaults().
    util::Result<std::string> transcribe(std::span<const float> samples, std::string_view language,
                                         std::optional<std::string_view> prompt) const;

    // The streaming decoder: an empty prompt is no prompt.
    util::Result<std::string> decode(std::span<const float> samples, std::string_view language, std::string_view prompt,
                                     const SttOptions& options) const override;

    // Queues the request on the engine thread and returns at once; `done` is called there. The
    // request keeps the model loaded until it has been answered.
    void decode_async(DecodeRequest request, DecodeDone done) const override;

    // The file name of the loaded model.
    const std::string& model_file() const { return model_file_; }

private:
    struct Context;
    Stt(std::shared_ptr<const Context> context, std::string model_file)
            : context_(std::move(context)), model_file_(std::move(model_file)) {}

    std::shared_ptr<const Context> context_;
    std::string model_file_;
};

// True for a language code the engine knows ("tr", "en", …): the codes whisper.cpp lists.
// "auto" (detect the language) is not one.
bool is_language_code(std::string_view code);

}  // namespace speech::stt
