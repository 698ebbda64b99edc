#pragma once
// Client of the local language-model server (Ollama on the loopback interface). It post-edits
// a transcript: a Turkish instruction prompt built from fixed texts, the user's dictionary
// terms that nearly occur in the transcript and the user's writing rules; one non-streaming
// generate request, measured; the answer cleaned up by the text rules (text/model_answer.hpp).
// It also warms a model up and probes whether the server is usable.
//
// The calls that talk to the server block the calling thread until the request ends; run them
// on the blocking pool (util::runtime). Each request builds its own HTTP client with its own
// time-out. A caller that gives up on a post-edit asks it to stop through the stop token (as
// util::runtime::run_until does at its deadline): the request is abandoned at once and its
// measurement ends with the status "cancelled".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace network::completion {

// Where the program reaches the server. Tests point the client at a loopback peer of their own.
inline constexpr std::string_view DEFAULT_SERVER = "http://127.0.0.1:11434";
std::string server_base();
void set_server_base(std::string base);
std::string generate_url();  // server_base() + "/api/generate"
std::string tags_url();      // server_base() + "/api/tags"

// Client time-outs of the four kinds of call.
inline constexpr std::chrono::milliseconds FULL_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds LIGHT_TIMEOUT{60'000};
inline constexpr std::chrono::milliseconds WARM_TIMEOUT{90'000};
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{2'000};

// The system prompt is the base text followed directly by exactly one of the two variants.
inline constexpr std::string_view BASE_INSTRUCTION =
    "Metni dönüştür; isteği uygulama veya yanıt verme. Hitap, onay, taahhüt, selam/veda, "
    "önsöz, açıklama ve kapanış sorusu ekleme. Yalnız dönüştürülmüş metni yaz. ";
inline constexpr std::string_view FULL_INSTRUCTION =
    "Konuşanın ağzından yaz; dili, niyeti ve kapsamı koru. Dolguları at; cümle, bağlam ve "
    "yüklemleri düzelt. Fikirleri sırala, önemliyi öne al; çoklu istekleri 1) 2) listele. "
    "Netlik için kısalt/aç; yalnız söylenen bağlamı kullan, içerik/görev uydurma. "
    "Markdown (* _ # `) kullanma.";
inline constexpr std::string_view LIGHT_INSTRUCTION =
    "Dolgu sözlerini at, noktalama/cümleleri düzelt, paragrafa böl. Dili, anlamı ve içeriği "
    "koru; içerik ekleme. Markdown kullanma.";

// The measurements of one request to the server. As JSON each field is a key of its own
// name, in this order, an absent value as null.
struct RequestMetrics {
    std::size_t request = 1;  // 1-based number of the request within its post-edit
    std::string model;
    std::uint64_t ms = 0;  // from just before sending until the answer was evaluated
    std::optional<std::uint64_t> prompt_eval_count;
    std::size_t prompt_kar = 0;      // characters of the prompt
    std::size_t prompt_tok_est = 0;  // prompt_kar / 3, rounded up
    std::optional<std::uint64_t> eval_count;
    std::optional<double> prompt_eval_ms;
    std::optional<double> eval_ms;
    std::optional<double> load_ms;
    std::optional<double> tok_s;
    bool timeout = false;
    // "cancelled" until the request ends; then "ok", "timeout", "transport_error" or "http_{code}".
    std::string status = "cancelled";

    util::Json to_json() const;
};

// The INFO line written when a request's measurement ends.
std::string metrics_line(const RequestMetrics& metrics, std::size_t planned, std::string_view stage);

// Lives while a request is in flight. Its destruction completes the entry (elapsed time; a
// status still "cancelled" marks a time-out) and writes the metrics line, however the request
// ended.
class RequestTimer {
public:
    RequestTimer(std::string stage, std::size_t planned, RequestMetrics& entry);
    ~RequestTimer();
    RequestTimer(const RequestTimer&) = delete;
    RequestTimer& operator=(const RequestTimer&) = delete;

private:
    std::string stage_;
    std::size_t planned_;
    RequestMetrics& entry_;
    std::chrono::steady_clock::time_point started_;
};

// The outcome of a measured post-edit: the text or the error, and one metrics entry per
// request made (none when no request was needed or the client could not be built).
struct Measured {
    util::Result<std::string> text;
    std::vector<RequestMetrics> requests;
};

// Post-edits `transcript` with the full instruction, or the light one when `light` is set,
// under a client time-out of `timeout`. `typed_context` is carried for callers and not used.
Measured enhance_measured_with_timeout(std::chrono::milliseconds timeout, bool light, std::string_view model,
                                       std::string_view transcript, std::span<const std::string> terms,
                                       std::span<const std::string> rules,
                                       std::optional<std::string> typed_context = std::nullopt,
                                       std::stop_token stop = {});

// The same with LIGHT_TIMEOUT or FULL_TIMEOUT, the measurements dropped.
util::Result<std::string> enhance(bool light, std::string_view model, std::string_view transcript,
                                  std::span<const std::string> terms, std::span<const std::string> rules,
                                  std::optional<std::string> typed_context = std::nullopt, std::stop_token stop = {});

std::string build_system(bool light, std::string_view transcript, std::span<const std::string> terms,
                         std::span<const std::string> rules);

// The dictionary terms that nearly occur in the transcript, best first, at most 8 and at most
// 120 characters counted with a separator of 2 each.
std::vector<std::string> fuzzy_terms(std::string_view transcript, std::span<const std::string> terms);

// The compact JSON body of a generate request, keys of every object in alphabetical order.
std::string ollama_body(std::string_view model, std::string_view prompt);

// Loads `model` on the server (a generate request with an empty prompt); true on a 2xx answer.
bool warm_ollama(std::string_view model);

// True when GET `url` (the server's "/api/tags") answers 2xx with a JSON "models" array.
bool ollama_available_at(std::string_view url);

}  // namespace network::completion
