#pragma once
// The decoder seen by the streaming worker loop. The speech engine implements it; tests and the
// benchmark hand in decoders of their own. Kept apart from the engine so that the worker loop
// can name it without depending on the engine itself.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/stt_options.hpp"
#include "util/error.hpp"

namespace speech::stt {

// One decode handed over to run later: it owns its samples and texts, because the caller does
// not wait for it.
struct DecodeRequest {
    std::vector<float> samples;  // 16 kHz mono
    std::string language;
    std::string prompt;  // empty: no prompt
    SttOptions options;
};

// Receives the answer of a decode_async.
using DecodeDone = std::function<void(util::Result<std::string>)>;

// Called from one worker thread at a time per run, but one decoder may serve several runs at
// once.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // 16 kHz samples to text; an empty prompt means no prompt.
    virtual util::Result<std::string> decode(std::span<const float> samples, std::string_view language,
                                             std::string_view prompt, const SttOptions& options) const = 0;

    // Decodes without holding the calling thread: `done` receives the answer once it is there.
    // A decoder with threads of its own (the speech engine) queues the request and calls `done`
    // on its thread, so `done` must be short and must not wait for another decode; this default
    // decodes on the calling thread and calls `done` before returning.
    virtual void decode_async(DecodeRequest request, DecodeDone done) const {
        done(decode(request.samples, request.language, request.prompt, request.options));
    }
};

// A Transcriber over a function of the same shape.
class FunctionTranscriber final : public Transcriber {
public:
    using Decode = std::function<util::Result<std::string>(std::span<const float>, std::string_view, std::string_view,
                                                           const SttOptions&)>;
    explicit FunctionTranscriber(Decode decode) : decode_(std::move(decode)) {}
    util::Result<std::string> decode(std::span<const float> samples, std::string_view language, std::string_view prompt,
                                     const SttOptions& options) const override {
        return decode_(samples, language, prompt, options);
    }

private:
    Decode decode_;
};

}  // namespace speech::stt
