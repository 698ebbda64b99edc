/*
 * Measures how quickly local Ollama models post-edit stored raw texts and how close the answers
 * stay to those texts, then publishes a JSON report and prints a table. The entry point run sends
 * other command lines to the speech benchmark and otherwise opens the store and starts
 * bench_enhance. That function keeps the requested models that are installed, chooses the items,
 * and sends them to one model after another. Each answer becomes an EnhanceRow, and summarise
 * reduces the rows of one model to an EnhanceSummary. The calls are made one at a time, so
 * measurements of this run do not compete with each other.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "bench/compare.hpp"
#include "bench/modes.hpp"
#include "network/completion.hpp"
#include "network/http.hpp"
#include "text/fillers.hpp"
#include "text/model_answer.hpp"
#include "text/text_rules.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
// The post-edit report lists every object's keys in ascending byte order.
using SortedJson = nlohmann::json;
namespace completion = network::completion;
namespace uc = util::unicode;

// The candidate models when "--enhance-model" is not given, measured in this order.
constexpr std::array<std::string_view, 5> DEFAULT_ENHANCE_MODELS = {"qwen3:8b", "qwen3:4b", "qwen2.5:3b", "llama3.2:3b",
                                                                    "qwen3-vl:4b"};
constexpr std::chrono::seconds TAGS_TIMEOUT{5};
// The live pipeline's post-editing budget: a slower answer would have been given up there.
constexpr std::uint64_t LIVE_TIMEOUT_MS = 30'000;

constexpr std::string_view LATENCY_BASIS = "wall time; timeouts included (censored); successful p50 separate";
constexpr std::string_view QUALITY_SIGNAL =
    "Unicode char Levenshtein / max chars; accepted outputs only; not semantic accuracy";

// The outcome of one item with one model. output_chars and similarity are filled for accepted
// answers only. accepted and timeout are worked out independently, so nothing here keeps a row
// from carrying both.
struct EnhanceRow {
    std::string id;
    std::string model;
    std::uint64_t ms = 0;
    std::uint64_t chars = 0;
    std::optional<std::uint64_t> output_chars;
    std::optional<double> similarity;
    std::optional<double> tok_s;
    bool timeout = false;
    bool accepted = false;
    std::vector<completion::RequestMetrics> requests;
};

// The figures of one model. accepted, timeouts and failures need not add up to n, because a row
// that is both accepted and timed out is counted in both.
struct EnhanceSummary {
    std::uint64_t n = 0, accepted = 0, timeouts = 0, failures = 0, over_live_budget = 0;
    std::optional<double> ms_p50, ms_p95, success_ms_p50, tok_s_p50, similarity_mean;
};

// A negative duration becomes 0, since the cast to unsigned would otherwise wrap it to a huge
// number. Fractions of a millisecond are cut off: 1.9 ms gives 1.
std::uint64_t millis(Clock::duration elapsed) {
    if (elapsed < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The same value with every object's keys in ascending byte order.
SortedJson sorted(const util::Json& value) {
    // nlohmann::json keeps object members in a std::map, so the keys come out sorted whatever the
    // insertion order. The recursion carries this down to nested objects, including those inside
    // arrays.
    switch (value.type()) {
        case util::Json::value_t::object: {
            SortedJson object = SortedJson::object();
            for (const auto& [key, member] : value.items()) object[key] = sorted(member);
            return object;
        }
        case util::Json::value_t::array: {
            SortedJson array = SortedJson::array();
            for (const auto& element : value) array.push_back(sorted(element));
            return array;
        }
        case util::Json::value_t::string: return value.get<std::string>();
        case util::Json::value_t::boolean: return value.get<bool>();
        case util::Json::value_t::number_unsigned: return value.get<std::uint64_t>();
        case util::Json::value_t::number_integer: return value.get<std::int64_t>();
        case util::Json::value_t::number_float: return value.get<double>();
        // Null ends up here, and so does a value of a kind not listed above.
        default: return nullptr;
    }
}

// JSON has no notation for NaN or infinity, so these are written as null just like an absent
// value.
SortedJson sorted_number_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

// Makes no finiteness check, so floating-point figures go through sorted_number_or_null instead.
template <class T>
SortedJson or_null(const std::optional<T>& value) {
    return value ? SortedJson(*value) : SortedJson(nullptr);
}

// The installed model names of the server's "/api/tags".
util::Result<std::vector<std::string>> installed_models() {
    auto client = network::http::Client::build(TAGS_TIMEOUT);
    if (!client) return util::fail(client.error().error());
    auto response = client->get(completion::tags_url());
    // An error status is turned into a failed response here, so the next line handles transport
    // errors and HTTP errors alike.
    if (response) response = network::http::error_for_status(std::move(*response));
    if (!response) return util::fail(response.error().error());
    const util::Json answer = TRY(util::parse_json(response->body));
    // The shape is checked before the array is walked; an empty list passes and yields no names.
    if (!answer.is_object() || !answer.contains("models") || !answer["models"].is_array()) {
        return util::fail("Ollama model listesi yok");
    }
    std::vector<std::string> names;
    for (const util::Json& model : answer["models"]) {
        // A malformed entry is skipped rather than failing the whole list.
        if (model.is_object() && model.contains("name") && model["name"].is_string()) {
            names.push_back(model["name"].get<std::string>());
        }
    }
    return names;
}

// Chooses the texts to measure. With an id file the items follow the order of that file and an id
// without a candidate fails the run; otherwise they are sampled by count and seed.
util::Result<std::vector<storage::db::BenchEntry>> items_of(const storage::db::Db& db, const Args& args) {
    std::vector<storage::db::BenchEntry> candidates = TRY(db.bench_entries(true));
    std::vector<storage::db::BenchEntry> items;
    if (args.ids_from) {
        const std::vector<std::string> ids = TRY(selected_ids_from(*args.ids_from));
        std::map<std::string, storage::db::BenchEntry> by_id;
        for (auto& entry : candidates) by_id.emplace(entry.id, std::move(entry));
        for (const auto& id : ids) {
            const auto found = by_id.find(id);
            if (found == by_id.end()) return util::fail("Enhance örneği bulunamadı: {}", id);
            items.push_back(std::move(found->second));
            // The entry has just been moved from, so it must not be found again. A second request
            // for the same id would end in the not-found error above.
            by_id.erase(found);
        }
    } else {
        items = sample(std::move(candidates), args.n, args.seed);
    }
    if (items.empty()) return util::fail("Ham metin adayı yok");
    return items;
}

// Character similarity of the answer to the stored raw text: 1 − edit distance / longer length.
double similarity(std::string_view raw, std::string_view output) {
    // Decoding first makes a multi-byte letter count as one edit. For "kitap" and "kitab" the
    // distance is 1 and the longer length 5, which gives 1 − 1/5 = 0.8.
    const std::u32string a = uc::decode(raw);
    const std::u32string b = uc::decode(output);
    const std::size_t longest = std::max(a.size(), b.size());
    // Two empty texts count as identical, which also avoids dividing by zero.
    if (longest == 0) return 1.0;
    const std::size_t distance = levenshtein<char32_t>(a, b);
    return 1.0 - static_cast<double>(distance) / static_cast<double>(longest);
}

// Receives the rows of all models measured so far and picks out those of the given one.
EnhanceSummary summarise(const std::vector<EnhanceRow>& rows, std::string_view model) {
    EnhanceSummary summary;
    std::vector<double> all_ms, success_ms, speeds, similarities;
    for (const EnhanceRow& row : rows) {
        if (row.model != model) continue;
        ++summary.n;
        if (row.accepted) ++summary.accepted;
        if (row.timeout) ++summary.timeouts;
        // A failure is a row that was neither accepted nor timed out, such as an empty answer or
        // one that reads like an assistant's reply.
        if (!row.accepted && !row.timeout) ++summary.failures;
        // The limit itself counts as over budget: 30000 ms is counted and 29999 ms is not, whether
        // or not the answer was accepted.
        if (row.ms >= LIVE_TIMEOUT_MS) ++summary.over_live_budget;
        // Failed and timed-out rows stay in this list with the time that was spent on them, while
        // success_ms takes accepted rows only. Dropping them here would make a model that often
        // times out look fast.
        all_ms.push_back(static_cast<double>(row.ms));
        if (row.accepted) success_ms.push_back(static_cast<double>(row.ms));
        if (row.tok_s) speeds.push_back(*row.tok_s);
        if (row.accepted && row.similarity) similarities.push_back(*row.similarity);
    }
    summary.ms_p50 = percentile(all_ms, 0.5);
    summary.ms_p95 = percentile(all_ms, 0.95);
    summary.success_ms_p50 = percentile(success_ms, 0.5);
    summary.tok_s_p50 = percentile(speeds, 0.5);
    summary.similarity_mean = mean(similarities);
    return summary;
}

SortedJson row_json(const EnhanceRow& row) {
    SortedJson requests = SortedJson::array();
    // The request records arrive as the project's own JSON type and are converted so that their
    // keys are sorted too.
    for (const auto& request : row.requests) requests.push_back(sorted(request.to_json()));
    SortedJson json = SortedJson::object();
    json["accepted"] = row.accepted;
    json["chars"] = row.chars;
    json["id"] = row.id;
    json["model"] = row.model;
    json["ms"] = row.ms;
    json["output_chars"] = or_null(row.output_chars);
    json["requests"] = std::move(requests);
    json["similarity"] = sorted_number_or_null(row.similarity);
    json["timeout"] = row.timeout;
    json["tok_s"] = sorted_number_or_null(row.tok_s);
    return json;
}

SortedJson summary_json(const EnhanceSummary& summary) {
    SortedJson json = SortedJson::object();
    json["accepted"] = summary.accepted;
    json["failures"] = summary.failures;
    json["ms_p50"] = sorted_number_or_null(summary.ms_p50);
    json["ms_p95"] = sorted_number_or_null(summary.ms_p95);
    json["n"] = summary.n;
    json["over_live_budget"] = summary.over_live_budget;
    json["similarity_mean"] = sorted_number_or_null(summary.similarity_mean);
    json["success_ms_p50"] = sorted_number_or_null(summary.success_ms_p50);
    json["timeouts"] = summary.timeouts;
    json["tok_s_p50"] = sorted_number_or_null(summary.tok_s_p50);
    return json;
}

// The header line in bench_enhance is written out by hand, so a width changed here has to be
// changed there as well. A name longer than 16 characters is not cut and pushes its row to the
// right.
std::string table_line(std::string_view model, const EnhanceSummary& summary) {
    return fmt::format("{} {} {} {} {} {} {} {}\n", pad_right(model, 16), pad_left(std::to_string(summary.n), 2),
                       pad_left(std::to_string(summary.accepted), 6), pad_left(std::to_string(summary.timeouts), 7),
                       pad_left(figure(summary.ms_p50), 8), pad_left(figure(summary.ms_p95), 8),
                       pad_left(figure(summary.tok_s_p50), 7), pad_left(figure(summary.similarity_mean), 9));
}

}  // namespace

util::Result<void> bench_enhance(const storage::db::Db& db, const Args& args) {
    // Asked first, so that an unreachable server ends the run before the store is read or anything
    // is measured.
    const std::vector<std::string> installed = TRY(installed_models());
    std::vector<std::string> requested;
    if (args.enhance_model) {
        requested.push_back(*args.enhance_model);
    } else {
        requested.assign(DEFAULT_ENHANCE_MODELS.begin(), DEFAULT_ENHANCE_MODELS.end());
    }
    // Missing models do not stop the run; they are listed in the report and on standard error. The
    // run fails only when none of the requested ones is installed.
    std::vector<std::string> runnable, missing;
    for (const auto& name : requested) {
        (std::ranges::find(installed, name) != installed.end() ? runnable : missing).push_back(name);
    }
    if (runnable.empty()) return util::fail("İstenen yerel modellerin hiçbiri kurulu değil");

    // Items, terms, rules and dictionary pairs are read once before the loop, so each model gets
    // the same inputs.
    const std::vector<storage::db::BenchEntry> items = TRY(items_of(db, args));
    const std::vector<std::string> terms = db.dictionary_guide();
    const std::vector<std::string> rules = db.active_rule_instructions();
    const std::vector<storage::db::DictPair> pairs = db.dictionary_pairs();
    // Taken before the first model call, because load and process counts read afterwards would
    // reflect the benchmark's own work.
    const SortedJson machine_json = sorted(machine());
    // Read before measuring: a store error after the measurements would throw them all away.
    const auto latency_counts = TRY(db.enhance_latency_counts());

    std::map<std::string, SortedJson> warmups;
    std::vector<EnhanceRow> rows;
    std::map<std::string, EnhanceSummary> summaries;
    for (const std::string& model : runnable) {
        const auto warm_start = Clock::now();
        // The warm-up is timed apart from the rows, so its cost does not land on the first item. A
        // failed warm-up is recorded as "ok": false and the items are still measured.
        const bool warmed = completion::warm_ollama(model);
        warmups[model] = SortedJson{{"ms", millis(Clock::now() - warm_start)}, {"ok", warmed}};

        for (std::size_t i = 0; i < items.size(); ++i) {
            const storage::db::BenchEntry& item = items[i];
            const std::string raw = item.raw_content.value_or("");
            // The model receives the cleaned text, while chars and similarity below refer to the
            // stored raw text.
            const std::string input = text::strip_fillers(text::apply_dictionary(raw, pairs));
            // Started after the text has been prepared, so the row's time covers the call to the
            // model and not the dictionary or filler work.
            const auto start = Clock::now();
            completion::Measured outcome = completion::enhance_measured_with_timeout(
                std::chrono::seconds(args.timeout_secs), false, model, input, terms, rules, std::nullopt);

            EnhanceRow row;
            row.id = item.id;
            row.model = model;
            row.ms = millis(Clock::now() - start);
            row.chars = uc::char_count(raw);
            // An answer counts only if it exists, is not blank and does not look like an assistant
            // talking back instead of editing the text.
            row.accepted = outcome.text && !uc::trim(*outcome.text).empty() &&
                           !text::looks_like_assistant_reply(input, *outcome.text);
            if (row.accepted) {
                const std::string output = text::strip_markdown(*outcome.text);
                row.output_chars = uc::char_count(output);
                row.similarity = similarity(raw, output);
            }
            // One item may take several requests; the speed is that of the last one, whereas a
            // timeout in any of them marks the row.
            if (!outcome.requests.empty()) row.tok_s = outcome.requests.back().tok_s;
            row.timeout = std::ranges::any_of(outcome.requests, &completion::RequestMetrics::timeout);
            // Moved only now, because the two statements above still read the requests.
            row.requests = std::move(outcome.requests);
            std::fprintf(stderr, "enhance %s %zu/%zu ms=%llu timeout=%s accepted=%s\n", model.c_str(), i + 1,
                         items.size(), static_cast<unsigned long long>(row.ms), row.timeout ? "true" : "false",
                         row.accepted ? "true" : "false");
            rows.push_back(std::move(row));
        }
        summaries[model] = summarise(rows, model);
    }

    SortedJson meta = SortedJson::object();
    meta["date"] = util::now_rfc3339();
    meta["db_enhance_counts_total_near8s_ge30s"] = latency_counts ? SortedJson(*latency_counts) : SortedJson(nullptr);
    meta["dictionary_terms"] = terms.size();
    meta["latency_basis"] = LATENCY_BASIS;
    meta["live_timeout_ms"] = LIVE_TIMEOUT_MS;
    meta["machine"] = machine_json;
    meta["missing_models"] = missing;
    meta["mode"] = "organize";
    meta["n"] = items.size();
    meta["quality_signal"] = QUALITY_SIGNAL;
    meta["requested_n"] = args.n;
    meta["rules"] = rules.size();
    meta["seed"] = args.seed;
    // The option is in seconds and the report in milliseconds: 60 becomes 60000.
    meta["timeout_ms"] = args.timeout_secs * 1000;
    meta["warmups"] = SortedJson(warmups);

    SortedJson report = SortedJson::object();
    report["meta"] = std::move(meta);
    report["rows"] = SortedJson::array();
    for (const auto& row : rows) report["rows"].push_back(row_json(row));
    report["summary"] = SortedJson::object();
    for (const auto& [model, summary] : summaries) report["summary"][model] = summary_json(summary);

    // The report is published before the table is printed, so a failed write returns its error
    // without a table. The replace handler puts a replacement character in place of invalid UTF-8,
    // where the default handler would throw and lose the measurements.
    const std::filesystem::path path =
        TRY(publish_report({args.out ? std::optional<std::filesystem::path>(*args.out) : std::nullopt, "bench_enhance"},
                           report.dump(2, ' ', false, SortedJson::error_handler_t::replace)));
    std::fprintf(stderr, "JSON: %s\n", path.c_str());

    std::string table = "Model             N  kabul timeout   p50 ms   p95 ms   tok/s  benzerlik\n";
    for (const auto& [model, summary] : summaries) table += table_line(model, summary);
    std::fputs(table.c_str(), stdout);

    // Joins the names with ", ". The line is printed even when nothing is missing, with an empty
    // list.
    std::string missing_line;
    for (const auto& name : missing) missing_line += (missing_line.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "Kurulu değil (indirilmedi): %s\n", missing_line.c_str());
    return {};
}

namespace {

// The post-editing body runs as the only task of a single-threaded runtime of its own.
util::Result<void> run_enhance(const storage::db::Db& db, const Args& args) {
    // This error stands if the posted task never gets to assign its own result.
    util::Result<void> result = util::fail("Bench görevi çalışmadı");
    try {
        asio::io_context runtime(1);
        // Capturing by reference works because runtime.run() below does not return before the task
        // has finished.
        asio::post(runtime, [&] { result = bench_enhance(db, args); });
        runtime.run();
    } catch (const std::exception& error) {
        // An exception thrown inside the task leaves through runtime.run() and is returned as an
        // ordinary error.
        return util::fail("{}", error.what());
    }
    return result;
}

}  // namespace

util::Result<void> run(const std::vector<std::string>& args) {
    // A command line without a second argument takes the speech path too, so args[1] is not read
    // when it does not exist.
    if (args.size() < 2 || args[1] != "--bench-enhance") return run_speech(args);
    const Args parsed = TRY(parse_args(args));
    const auto db = TRY(open_store(*util::paths::database_file()));
    return run_enhance(*db, parsed);
}

}  // namespace bench
