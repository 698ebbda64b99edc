/*
 * Builds the prompt for a transcript, sends it to the model server and decides whether the reply
 * may replace the transcript. The terms chosen by fuzzy_terms go through build_system into the
 * prompt, ollama_body wraps it as JSON, and enhance_measured_with_timeout sends it and checks the
 * reply. A RequestTimer spans the request and its parsing, and completes the metrics entry when it
 * is destroyed, so the entry's status must be set before then. Warming and probing use the same
 * server but keep no metrics. The server address is the one piece of shared state, guarded by a
 * mutex.
 */
#include "network/completion.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "logging/log.hpp"
#include "network/http.hpp"
#include "text/compare.hpp"
#include "text/model_answer.hpp"
#include "text/text_rules.hpp"
#include "util/json_fields.hpp"
#include "util/unicode.hpp"

namespace network::completion {

namespace uc = util::unicode;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view STAGE = "enhance";
// Printed as the second number of "istek=1/1" in the metrics line.
constexpr std::size_t PLANNED_REQUESTS = 1;

// Term selection bounds: at most this many terms, and this many characters counted with a
// separator of 2 per term, so the prompt stays small against the 2,048-token context.
constexpr std::size_t MAX_TERMS = 8;
// With the separator, a term of 13 characters costs 15, so eight of them reach exactly 120 and
// still fit; of terms with 14 characters only seven do.
constexpr std::size_t MAX_TERM_CHARS = 120;

// An edit drops fillers, mends punctuation and may number a list or break paragraphs: it stays
// about as long as what was said, and even spelling out numbers rarely doubles it. An answer
// more than four times as long is the model writing text of its own (answering instead of
// editing, or generating without end) or a faulty server, and is not used. Transcripts shorter
// than 32 characters count as 32, so a word or two may still come back punctuated.
constexpr std::size_t MAX_ANSWER_GROWTH = 4;
constexpr std::size_t MIN_COUNTED_TRANSCRIPT_CHARS = 32;

std::mutex server_mutex;
// Hands out a reference to the shared string, so callers must hold server_mutex for as long as
// they use it.
std::string& server_slot() {
    static std::string base(DEFAULT_SERVER);
    return base;
}

std::uint64_t elapsed_ms(Clock::time_point since) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    // A negative count would turn into a huge number in the unsigned cast.
    return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

bool is_blank(std::string_view text) { return uc::trim(text).empty(); }

// The word with every character that is not a letter or a number removed, Turkish lower-cased.
std::u32string post_edit_word(std::string_view word) {
    // Dropping the apostrophe joins a suffix to its word: "Ankara'da" becomes "ankarada". Text
    // without letters or numbers becomes empty.
    std::u32string kept;
    for (char32_t c : uc::decode(text::tr_lower(word)))
        if (uc::is_alphanumeric(c)) kept.push_back(c);
    return kept;
}

// ---- request ----

std::optional<std::uint64_t> count_field(const util::Json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto found = answer.find(key);
    // A negative number, a fraction, a string or null counts as absent, so an odd answer costs a
    // measurement and never the edit.
    if (found == answer.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

std::optional<std::uint64_t> usage_field(const util::Json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    auto usage = answer.find("usage");
    if (usage == answer.end()) return std::nullopt;
    // A "usage" that is not an object is turned away by count_field.
    return count_field(*usage, key);
}

std::optional<double> duration_ms(const util::Json& answer, const char* key) {
    auto nanoseconds = count_field(answer, key);
    if (!nanoseconds) return std::nullopt;
    // The server gives durations in nanoseconds: 1'500'000 becomes 1.5 ms.
    return static_cast<double>(*nanoseconds) / 1'000'000.0;
}

void fill_from_answer(RequestMetrics& entry, const util::Json& answer) {
    entry.status = "ok";
    entry.prompt_eval_count = count_field(answer, "prompt_eval_count");
    // Ollama's own field comes first; the "usage" object, as OpenAI-style servers send it, only
    // fills a gap.
    if (!entry.prompt_eval_count) entry.prompt_eval_count = usage_field(answer, "prompt_tokens");
    entry.eval_count = count_field(answer, "eval_count");
    if (!entry.eval_count) entry.eval_count = usage_field(answer, "completion_tokens");
    entry.prompt_eval_ms = duration_ms(answer, "prompt_eval_duration");
    entry.eval_ms = duration_ms(answer, "eval_duration");
    entry.load_ms = duration_ms(answer, "load_duration");
    // 50 tokens in 2'000 ms give 25.0 per second. Without a count, or with a duration of zero, the
    // rate stays absent rather than dividing by zero.
    if (entry.eval_count && entry.eval_ms && *entry.eval_ms > 0)
        entry.tok_s = static_cast<double>(*entry.eval_count) * 1000.0 / *entry.eval_ms;
}

// The status of a failed request, as the metrics and the error text give it.
std::string failure_status(const http::Failure& failure) {
    switch (failure.kind) {
        case http::FailureKind::Timeout: return "timeout";
        case http::FailureKind::Cancelled: return "cancelled";
        case http::FailureKind::Status: return fmt::format("http_{}", failure.status.value_or(0));
        default: return "transport_error";
    }
}

std::string optional_text(const std::optional<std::uint64_t>& value) {
    return value ? fmt::format("{}", *value) : std::string("NULL");
}

std::string optional_text(const std::optional<double>& value) {
    return value ? fmt::format("{:.1f}", *value) : std::string("NULL");
}

}  // namespace

std::string server_base() {
    std::scoped_lock lock(server_mutex);
    // The copy is made while the lock is held, so a later set_server_base cannot change what the
    // caller got.
    return server_slot();
}

void set_server_base(std::string base) {
    std::scoped_lock lock(server_mutex);
    server_slot() = std::move(base);
}

std::string generate_url() { return server_base() + "/api/generate"; }
std::string tags_url() { return server_base() + "/api/tags"; }

namespace {
JSON_FIELDS(RequestMetrics, request, model, ms, prompt_eval_count, prompt_kar, prompt_tok_est, eval_count,
            prompt_eval_ms, eval_ms, load_ms, tok_s, timeout, status)
}  // namespace

// The qualification is needed: inside this member a plain to_json would name the member itself.
util::Json RequestMetrics::to_json() const { return completion::to_json(*this); }

std::string metrics_line(const RequestMetrics& m, std::size_t planned, std::string_view stage) {
    return fmt::format(
        "enhance: istek={}/{} prompt_kar={} prompt_tok_tahmin={} prompt_tok={} out_tok={} ms={} "
        "prompt_ms={} eval_ms={} load_ms={} tok_s={} model={} asama={} status={}",
        m.request, planned, m.prompt_kar, m.prompt_tok_est, optional_text(m.prompt_eval_count),
        optional_text(m.eval_count), m.ms, optional_text(m.prompt_eval_ms), optional_text(m.eval_ms),
        optional_text(m.load_ms), optional_text(m.tok_s), m.model, stage, m.status);
}

// Keeps a reference to the entry, which must outlive the timer and stay in place: the vector
// holding it must not grow meanwhile.
RequestTimer::RequestTimer(std::string stage, std::size_t planned, RequestMetrics& entry)
        : stage_(std::move(stage)), planned_(planned), entry_(entry), started_(Clock::now()) {}

RequestTimer::~RequestTimer() {
    entry_.ms = elapsed_ms(started_);
    // Covers both a reported cancellation and a scope left early by an exception, since the status
    // starts as "cancelled". It must run before the line is written only in the sense that the
    // entry is complete by then; the line itself prints the status.
    if (entry_.status == "cancelled") entry_.timeout = true;
    logging::write("INFO", metrics_line(entry_, planned_, stage_));
}

// Reduces words and terms to bare lower-case letters and numbers, compares each term with runs of
// neighbouring words, and keeps the closest terms within the two bounds. The accepted terms are
// returned in their original spelling.
std::vector<std::string> fuzzy_terms(std::string_view transcript, std::span<const std::string> terms) {
    std::vector<std::u32string> words;
    for (const auto& span : text::dictionary_spans(transcript))
        words.push_back(post_edit_word(transcript.substr(span.start, span.end - span.start)));

    std::vector<std::u32string> candidates;
    // Runs of one to three words are joined without a space, so a term heard as separate words is
    // still found: "open", "street", "map" gives "openstreetmap". Runs shorter than four
    // characters are left out, as they would come near too many terms.
    for (std::size_t size = 1; size <= std::min<std::size_t>(3, words.size()); ++size) {
        for (std::size_t start = 0; start + size <= words.size(); ++start) {
            std::u32string candidate;
            for (std::size_t i = start; i < start + size; ++i) candidate += words[i];
            if (candidate.size() >= 4) candidates.push_back(std::move(candidate));
        }
    }

    struct Scored {
        std::size_t score;
        const std::string* term;
    };
    std::vector<Scored> matched;
    for (const auto& term : terms) {
        const std::u32string wanted = post_edit_word(term);
        // With up to two edits allowed, a term of three characters would match almost any short
        // word.
        if (wanted.size() <= 3) continue;
        std::optional<std::size_t> best;
        for (const auto& candidate : candidates) {
            std::size_t distance = text::levenshtein<char32_t>(wanted, candidate);
            // The prefix rule admits inflected words whose suffix is too long for the distance
            // limit: "istanbuldakiler" is 7 edits from "istanbul" but begins with it. It still
            // scores 7, so closer matches go first.
            bool prefix = wanted.starts_with(candidate) || candidate.starts_with(wanted);
            if ((distance < 3 || prefix) && (!best || distance < *best)) best = distance;
        }
        if (best) matched.push_back({*best, &term});
    }
    // Equal scores are ordered by the term's bytes, so the choice does not depend on the order of
    // the dictionary.
    std::ranges::stable_sort(matched, [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score < b.score;
        return *a.term < *b.term;
    });

    std::vector<std::string> accepted;
    std::size_t total = 0;
    for (const auto& [score, term] : matched) {
        if (accepted.size() >= MAX_TERMS) break;
        if (std::ranges::find(accepted, *term) != accepted.end()) continue;
        std::size_t cost = uc::char_count(*term) + 2;
        // Skips instead of stopping: a shorter term further down may still fit in what is left.
        if (total + cost > MAX_TERM_CHARS) continue;
        accepted.push_back(*term);
        total += cost;
    }
    return accepted;
}

std::string build_system(bool light, std::string_view transcript, std::span<const std::string> terms,
                         std::span<const std::string> rules) {
    std::string system(BASE_INSTRUCTION);
    system += light ? LIGHT_INSTRUCTION : FULL_INSTRUCTION;
    auto selected = fuzzy_terms(transcript, terms);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        // The heading comes with the first term, so a transcript without matches adds no
        // "Terimler" line.
        system += i == 0 ? "\nTerimler: " : ", ";
        system += selected[i];
    }
    for (const auto& rule : rules) {
        if (is_blank(rule)) continue;
        system += "\nKural: ";
        system += rule;
    }
    return system;
}

std::string ollama_body(std::string_view model, std::string_view prompt) {
    // nlohmann::json keeps object keys sorted, which is the order the body is sent in.
    nlohmann::json body = {
        {"model", model},      {"prompt", prompt},
        {"stream", false},     {"think", false},
        {"keep_alive", "60m"}, {"options", {{"temperature", 0.2}, {"num_ctx", 2048}, {"num_predict", 512}}},
    };
    // Writes invalid UTF-8 as the replacement character; the default handler would throw on it.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A blank transcript, or a light edit with the model "off", succeeds with the text unchanged.
// Otherwise the result is the cleaned reply or an error; a failed edit never falls back to the
// transcript here, so the caller must keep its own copy.
Measured enhance_measured_with_timeout(std::chrono::milliseconds timeout, bool light, std::string_view model,
                                       std::string_view transcript, std::span<const std::string> terms,
                                       std::span<const std::string> rules, std::optional<std::string> /*typed_context*/,
                                       std::stop_token stop) {
    // Starts as a success holding the transcript, which is what the early return hands back, with
    // no metrics entry.
    Measured measured{std::string(transcript), {}};
    if (is_blank(transcript) || (light && model == "off")) return measured;

    std::string prompt = build_system(light, transcript, terms, rules);
    prompt += "\nTranskript:\n";
    prompt += transcript;
    prompt += "\nSonuç:";

    auto client = http::Client::build(timeout);
    if (!client) {
        measured.text = std::unexpected(client.error().error());
        return measured;
    }
    std::string body = ollama_body(model, prompt);

    // Added only once the client exists, so a failed build leaves the list empty. The reference
    // stays valid because no further entry is added.
    RequestMetrics& entry = measured.requests.emplace_back();
    entry.request = measured.requests.size();
    entry.model = model;
    entry.prompt_kar = uc::char_count(prompt);
    // Rounds up: 100 characters give 34.
    entry.prompt_tok_est = (entry.prompt_kar + 2) / 3;

    util::Result<util::Json> answer;
    {
        // The inner scope ends the timer before the reply is judged, so the time covers sending
        // and parsing, and a reply rejected further down is still logged as "ok".
        RequestTimer timer(std::string(STAGE), PLANNED_REQUESTS, entry);
        auto response = client->post_json(generate_url(), std::move(body), stop);
        // Turns an error status into a failure, so that it is recorded below as "http_" with its
        // code.
        if (response) response = http::error_for_status(std::move(*response));
        if (!response) {
            entry.timeout = response.error().is_timeout();
            entry.status = failure_status(response.error());
        } else if (answer = util::parse_json(response->body); !answer) {
            // An answer that is not valid JSON shares the status of a broken connection.
            entry.status = "transport_error";
        } else {
            fill_from_answer(entry, *answer);
        }
    }
    if (entry.status != "ok") {
        measured.text = util::fail("Model isteği başarısız: {}", entry.status);
        return measured;
    }

    std::string reply;
    // A missing or non-text "response" leaves the reply empty and ends in the empty-answer error
    // below.
    if (answer->is_object()) {
        auto found = answer->find("response");
        if (found != answer->end() && found->is_string()) reply = found->get<std::string>();
    }
    // Needs a name of its own because trimmed is a view into it. Cleaning comes before trimming,
    // so a reply made only of hidden characters counts as empty.
    const std::string cleaned = text::without_hidden_characters(reply);
    std::string_view trimmed = uc::trim(cleaned);
    if (trimmed.empty()) {
        measured.text = util::fail("Ollama boş yanıt döndürdü");
        return measured;
    }
    // A transcript of 10 characters counts as 32 and allows 128; one of 100 allows 400. A reply of
    // exactly that length passes.
    const std::size_t allowed = MAX_ANSWER_GROWTH * std::max(uc::char_count(transcript), MIN_COUNTED_TRANSCRIPT_CHARS);
    if (uc::char_count(trimmed) > allowed) {
        measured.text = util::fail("Ollama yanıtı metnin {} katından uzun", MAX_ANSWER_GROWTH);
        return measured;
    }
    measured.text = text::strip_assistant_frame(transcript, trimmed);
    return measured;
}

util::Result<std::string> enhance(bool light, std::string_view model, std::string_view transcript,
                                  std::span<const std::string> terms, std::span<const std::string> rules,
                                  std::optional<std::string> typed_context, std::stop_token stop) {
    return enhance_measured_with_timeout(light ? LIGHT_TIMEOUT : FULL_TIMEOUT, light, model, transcript, terms, rules,
                                         std::move(typed_context), std::move(stop))
        .text;
}

bool warm_ollama(std::string_view model) {
    auto client = http::Client::build(WARM_TIMEOUT);
    if (!client) return false;
    http::Request request;
    request.method = "POST";
    request.url = generate_url();
    request.json_body = ollama_body(model, "");
    // Only the status matters here, so the body is not kept.
    request.keep_body = false;

    auto started = Clock::now();
    // No stop token is passed, so the call may block for up to WARM_TIMEOUT.
    auto response = client->send(request);
    if (!response) {
        logging::write(
            "WARN", fmt::format("Ollama ısıtma başarısız ({} ms): {}", elapsed_ms(started), response.error().message));
        return false;
    }
    // An answer with an error status still arrives as a response, so it needs its own check.
    if (!response->success()) {
        logging::write("WARN", fmt::format("Ollama ısıtma başarısız: {}", http::status_text(response->status)));
        return false;
    }
    logging::write("INFO", fmt::format("Ollama ısıtma tamam: {} {} ms", model, elapsed_ms(started)));
    return true;
}

// Every failure gives false without a log line.
bool ollama_available_at(std::string_view url) {
    auto client = http::Client::build(PROBE_TIMEOUT);
    if (!client) return false;
    auto response = client->get(url);
    if (!response || !response->success()) return false;
    auto answer = util::parse_json(response->body);
    if (!answer || !answer->is_object()) return false;
    auto models = answer->find("models");
    // Checking the shape rules out another service that happens to answer on the port. An empty
    // array is enough: it shows that the server runs, not that a model is installed.
    return models != answer->end() && models->is_array();
}

}  // namespace network::completion
