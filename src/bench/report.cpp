/*
 * Converts benchmark reports between structs and JSON, describes the machine, and publishes report
 * text as a file. Reading begins in read_report, which passes each section to its own reader;
 * these fetch members through Record and check them with the typed value readers, and the first
 * error ends the read. Writing goes the other way through the to_json overloads, so the keys on
 * both sides have to stay in step. publish_report writes to a temporary file and gives it its
 * final name in one step, so no half-written report appears under that name and no existing file
 * is replaced.
 */
#include "bench/report.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/json_strict.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace bench {

namespace {

using util::Json;
namespace uc = util::unicode;

// NaN and infinity have no JSON notation and are written as null, the same as an absent figure.
// The optional readers below turn that null back into an absent value.
Json number_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

Json number_or_null(double value) { return number_or_null(std::optional(value)); }

Json strings_json(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const auto& text : texts) array.push_back(text);
    return array;
}

// ---- reading

// How a JSON value is named in a type error.
std::string describe(const Json& value) {
    // For strings the value is dumped as JSON, so quotes and control characters appear escaped in
    // the message.
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default:
            // Integers beyond 64 bits are not covered by the cases above and are printed in full
            // as decimal digits.
            if (util::is_wide(value)) return fmt::format("integer `{}`", util::decimal(*util::wide_of(value)));
            return "value";
    }
}

// With key "n" and the JSON string "5" this reads: `n`: invalid type: string "5", expected u64.
std::unexpected<util::Error> type_error(std::string_view key, const Json& value, std::string_view expected) {
    return util::fail("`{}`: invalid type: {}, expected {}", key, describe(value), expected);
}

// The members of one record, each looked up once by key; other keys are skipped.
class Record {
public:
    // The key and name serve the error message only. This is the sole way to build a Record, so
    // the lookups below can count on an object.
    static util::Result<Record> of(const Json& value, std::string_view key, std::string_view name) {
        if (!value.is_object()) return type_error(key, value, fmt::format("struct {}", name));
        return Record(value);
    }

    // The member, or the missing-field error.
    util::Result<const Json*> required(std::string_view key) const {
        const auto found = object_->find(std::string(key));
        if (found == object_->end()) return util::missing_field(key);
        return &*found;
    }

    // The member, or null when absent.
    const Json* optional(std::string_view key) const {
        const auto found = object_->find(std::string(key));
        return found == object_->end() ? nullptr : &*found;
    }

private:
    // Only a pointer is kept, so the JSON document must outlive the Record and the member pointers
    // it hands out.
    explicit Record(const Json& object) : object_(&object) {}
    const Json* object_;
};

// Separates two kinds of error: an integer that does not fit is an invalid value, anything that is
// not an integer is an invalid type. A number written as 5.0 falls in the second group, because it
// is parsed as floating point. max and width let the same checks serve narrower fields.
util::Result<std::uint64_t> unsigned_value(std::string_view key, const Json& value,
                                           std::uint64_t max = std::numeric_limits<std::uint64_t>::max(),
                                           std::string_view width = "u64") {
    // The negative case is tested before the unsigned check below, which would otherwise report -1
    // as a wrong type instead of a value out of range.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        return util::fail("`{}`: invalid value: {}, expected {}", key, describe(value), width);
    }
    if (util::is_wide(value)) return util::fail("`{}`: invalid value: {}, expected {}", key, describe(value), width);
    if (!value.is_number_unsigned()) return type_error(key, value, width);
    const auto number = value.get<std::uint64_t>();
    // With the 32-bit limit, 4294967295 passes and 4294967296 is refused.
    if (number > max) return util::fail("`{}`: invalid value: {}, expected {}", key, describe(value), width);
    return number;
}

// A member the format gives 128 bits: any integer from 0 to 2^128 - 1.
util::Result<util::u128> wide_value(std::string_view key, const Json& value) {
    // An integer for which wide_of gives nothing is reported as a bad value; other kinds of JSON
    // are reported as a bad type.
    if (auto number = util::wide_of(value)) return *number;
    if (value.is_number_integer()) return util::fail("`{}`: invalid value: {}, expected u128", key, describe(value));
    return type_error(key, value, "u128");
}

util::Result<std::int64_t> signed_value(std::string_view key, const Json& value) {
    // The parser stores non-negative integers as unsigned, so positive values come through this
    // branch and negative ones through the end of the function. The range is tested before the
    // cast: 9223372036854775807 passes, one more is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return util::fail("`{}`: invalid value: {}, expected i64", key, describe(value));
        }
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_number_integer()) return type_error(key, value, "i64");
    return value.get<std::int64_t>();
}

util::Result<double> number_value(std::string_view key, const Json& value) {
    // Integers are accepted where a floating-point figure is expected, so 5 reads as 5.0. A very
    // large integer may be rounded to the nearest double.
    if (util::is_wide(value)) return static_cast<double>(*util::wide_of(value));
    if (!value.is_number()) return type_error(key, value, "f64");
    return value.get<double>();
}

util::Result<std::string> string_value(std::string_view key, const Json& value) {
    if (!value.is_string()) return type_error(key, value, "a string");
    return value.get<std::string>();
}

util::Result<bool> bool_value(std::string_view key, const Json& value) {
    if (!value.is_boolean()) return type_error(key, value, "a boolean");
    return value.get<bool>();
}

util::Result<std::vector<std::string>> strings_value(std::string_view key, const Json& value) {
    if (!value.is_array()) return type_error(key, value, "a sequence");
    std::vector<std::string> texts;
    // An error in an element names the key of the array, not the position of the element.
    for (const Json& element : value) texts.push_back(TRY(string_value(key, element)));
    return texts;
}

// Readers of a member by its presence rule: required, or defaulted when absent (a null is
// accepted only by the optional-number and optional-string readers).
template <class Read>
auto required(const Record& record, std::string_view key, Read read) -> decltype(read(key, Json())) {
    // A missing member returns its error before the reader is called. The return type is taken
    // from the reader, so this one template serves all value types.
    const Json* value = TRY(record.required(key));
    return read(key, *value);
}

// The fallback applies only when the key is absent. With fallback 0, leaving out "segments" gives
// 0, but "segments": null reaches the reader and is a type error.
template <class T, class Read>
util::Result<T> defaulted(const Record& record, std::string_view key, T fallback, Read read) {
    const Json* value = record.optional(key);
    if (value == nullptr) return fallback;
    return read(key, *value);
}

// Null and absent mean the same here, because to_json writes a missing figure as null instead of
// leaving the key out.
util::Result<std::optional<double>> optional_number(const Record& record, std::string_view key) {
    const Json* value = record.optional(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return TRY(number_value(key, *value));
}

// The 128-bit counterpart of optional_number, with the same treatment of null.
util::Result<std::optional<util::u128>> optional_wide(const Record& record, std::string_view key) {
    const Json* value = record.optional(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return TRY(wide_value(key, *value));
}

// Wraps unsigned_value because default arguments are lost when a function is passed as a value;
// the readers are called with just a key and a value.
auto u64 = [](std::string_view key, const Json& value) { return unsigned_value(key, value); };

// The 13 figures of a metrics object; `record` may be a summary that holds them flattened.
util::Result<Metrics> read_metrics_members(const Record& record) {
    Metrics metrics;
    metrics.n = TRY(required(record, "n", u64));
    metrics.stt_ms_p50 = TRY(optional_number(record, "stt_ms_p50"));
    metrics.stt_ms_p95 = TRY(optional_number(record, "stt_ms_p95"));
    metrics.rtf_p50 = TRY(optional_number(record, "rtf_p50"));
    metrics.wer_mean = TRY(optional_number(record, "wer_mean"));
    metrics.wer_median = TRY(optional_number(record, "wer_median"));
    metrics.wer_raw_mean = TRY(optional_number(record, "wer_raw_mean"));
    metrics.wer_n = TRY(required(record, "wer_n", u64));
    metrics.wer_raw_n = TRY(required(record, "wer_raw_n", u64));
    // The two watermark counts may be left out and then read as 0, whereas n, wer_n and wer_raw_n
    // are required.
    metrics.watermark_ref_n = TRY(defaulted<std::uint64_t>(record, "watermark_ref_n", 0, u64));
    metrics.watermark_raw_ref_n = TRY(defaulted<std::uint64_t>(record, "watermark_raw_ref_n", 0, u64));
    metrics.release_ms_p50 = TRY(optional_number(record, "release_ms_p50"));
    metrics.release_ms_p95 = TRY(optional_number(record, "release_ms_p95"));
    return metrics;
}

// The key only labels errors; read_summary passes the bucket's name, so a message tells which
// bucket is malformed.
util::Result<Metrics> read_metrics(std::string_view key, const Json& value) {
    const Record record = TRY(Record::of(value, key, "Metrics"));
    return read_metrics_members(record);
}

util::Result<Row> read_row(const Json& value) {
    const Record record = TRY(Record::of(value, "rows", "Row"));
    Row row;
    row.id = TRY(required(record, "id", string_value));
    row.duration_ms = TRY(required(record, "duration_ms", signed_value));
    row.stt_ms = TRY(required(record, "stt_ms", wide_value));
    row.rtf = TRY(required(record, "rtf", number_value));
    row.wer = TRY(optional_number(record, "wer"));
    row.wer_raw = TRY(optional_number(record, "wer_raw"));
    row.words = TRY(required(record, "words", u64));
    row.wav_duration_ms = TRY(required(record, "wav_duration_ms", u64));
    row.trimmed_ms = TRY(required(record, "trimmed_ms", u64));
    row.release_to_transcript_ms = TRY(optional_wide(record, "release_to_transcript_ms"));
    row.segments = TRY(defaulted<std::uint64_t>(record, "segments", 0, u64));
    // Absent details leave the list empty. A null is present but is no array, so it is refused.
    if (const Json* details = record.optional("segments_detail")) {
        if (!details->is_array()) return type_error("segments_detail", *details, "a sequence");
        for (const Json& detail : *details) {
            // The context names the member, since from_json is not told which key the element came
            // from.
            row.segments_detail.push_back(
                TRY_CTX(audio::streaming::SegmentDetail::from_json(detail), "`segments_detail`"));
        }
    }
    row.input_samples = TRY(defaulted<std::uint64_t>(record, "input_samples", 0, u64));
    row.covered_samples = TRY(defaulted<std::uint64_t>(record, "covered_samples", 0, u64));
    row.is_watermark_ref = TRY(defaulted(record, "is_watermark_ref", false, bool_value));
    row.is_watermark_raw_ref = TRY(defaulted(record, "is_watermark_raw_ref", false, bool_value));
    return row;
}

util::Result<Meta> read_meta(const Json& value) {
    const Record record = TRY(Record::of(value, "meta", "Meta"));
    Meta meta;
    meta.model = TRY(required(record, "model", string_value));
    // The member must exist before it can be parsed; a missing "opts" returns from the inner step.
    meta.opts = TRY_CTX(speech::stt::SttOptions::from_json(*TRY(record.required("opts"))), "`opts`");
    meta.n = TRY(required(record, "n", u64));
    meta.requested_n = TRY(required(record, "requested_n", u64));
    meta.date = TRY(required(record, "date", string_value));
    // Copied as it stands, without a check of its type or members, so a report with another
    // machine description still loads.
    meta.machine = *TRY(record.required("machine"));
    meta.seed = TRY(required(record, "seed", u64));
    meta.lang = TRY(required(record, "lang", string_value));
    meta.eligible = TRY(required(record, "eligible", u64));
    meta.missing_files = TRY(required(record, "missing_files", u64));
    const Json* buckets = TRY(record.required("available_per_bucket"));
    if (!buckets->is_array()) return type_error("available_per_bucket", *buckets, "an array of length 4");
    // The length is checked before the loop indexes the array. The messages spell out the length
    // as 4, so they have to change together with BUCKET_COUNT.
    if (buckets->size() != BUCKET_COUNT) {
        return util::fail("`available_per_bucket`: invalid length {}, expected an array of length 4", buckets->size());
    }
    for (std::size_t i = 0; i < BUCKET_COUNT; ++i) {
        meta.available_per_bucket[i] = TRY(unsigned_value("available_per_bucket", (*buckets)[i]));
    }
    meta.selected_ids = TRY(required(record, "selected_ids", strings_value));
    meta.failed_ids = TRY(required(record, "failed_ids", strings_value));
    meta.warmup_ms = TRY(required(record, "warmup_ms", wide_value));
    meta.dictionary_terms = TRY(required(record, "dictionary_terms", u64));
    meta.dictionary_fingerprint = TRY(required(record, "dictionary_fingerprint", string_value));
    meta.reference_fingerprint = TRY(required(record, "reference_fingerprint", string_value));
    meta.normalization = TRY(required(record, "normalization", string_value));
    meta.rtf_basis = TRY(required(record, "rtf_basis", string_value));
    meta.status = TRY(required(record, "status", string_value));
    // Both an absent and a null "failure" leave the field empty; to_json writes the key in either
    // case.
    if (const Json* failure = record.optional("failure"); failure != nullptr && !failure->is_null()) {
        meta.failure = TRY(string_value("failure", *failure));
    }
    meta.streaming_sim = TRY(defaulted(record, "streaming_sim", false, bool_value));
    // When the key is absent the profile keeps the default that Meta gives it.
    if (const Json* profile = record.optional("streaming_profile")) {
        meta.streaming_profile = TRY_CTX(audio::segmenter::profile_from_json(*profile), "`streaming_profile`");
    }
    meta.short_audio_ctx = TRY(defaulted(record, "short_audio_ctx", false, bool_value));
    // The value is limited to 32 bits while it is read, so the cast cannot cut anything off. An
    // absent version reads as 0, and compare hides the WER figures when the versions of two
    // reports differ.
    meta.watermark_filter_version = static_cast<std::uint32_t>(TRY(
        defaulted<std::uint64_t>(record, "watermark_filter_version", 0, [](std::string_view key, const Json& value) {
            return unsigned_value(key, value, std::numeric_limits<std::uint32_t>::max(), "u32");
        })));
    meta.release_latency_basis = TRY(defaulted<std::string>(record, "release_latency_basis", "", string_value));
    return meta;
}

util::Result<Summary> read_summary(const Json& value) {
    const Record record = TRY(Record::of(value, "summary", "Summary"));
    Summary summary;
    // The overall figures lie directly in the summary object next to "per_bucket", so one Record
    // serves both.
    summary.overall = TRY(read_metrics_members(record));
    const Json* buckets = TRY(record.required("per_bucket"));
    if (!buckets->is_object()) return type_error("per_bucket", *buckets, "a map");
    // The bucket names come from the keys and are not matched against a fixed list.
    for (const auto& [name, metrics] : buckets->items()) {
        summary.per_bucket[name] = TRY(read_metrics(name, metrics));
    }
    return summary;
}

// Drops the reason for a failure, since the callers treat an unreadable file simply as unknown
// information.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// ---- machine description

// The value of the first "model name" line of /proc/cpuinfo.
std::optional<std::string> cpu_model() {
    const auto info = read_text_file("/proc/cpuinfo");
    if (!info) return std::nullopt;
    std::istringstream lines(*info);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("model name")) continue;
        const auto colon = line.find(':');
        // A matching line without a colon is passed over and the search goes on.
        if (colon == std::string::npos) continue;
        // A line such as "model name : Example CPU" gives "Example CPU": the part after the first
        // colon, with invalid UTF-8 replaced and the blanks trimmed.
        return std::string(uc::trim(uc::lossy_utf8(line.substr(colon + 1))));
    }
    return std::nullopt;
}

// The three load averages of /proc/loadavg, separated by blanks.
std::optional<std::string> load_average() {
    const auto text = read_text_file("/proc/loadavg");
    if (!text) return std::nullopt;
    std::istringstream fields(*text);
    std::string one, five, fifteen;
    // All three averages must be readable; a partial line counts as no information. Fields after
    // the third are ignored.
    if (!(fields >> one >> five >> fifteen)) return std::nullopt;
    return fmt::format("{} {} {}", one, five, fifteen);
}

// MemTotal of /proc/meminfo in bytes, as decimal text.
std::optional<std::string> memory_bytes() {
    const auto info = read_text_file("/proc/meminfo");
    if (!info) return std::nullopt;
    std::istringstream lines(*info);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("MemTotal:")) continue;
        // Skips the 9 characters of "MemTotal:"; the extraction then passes over the blanks and
        // stops before the unit.
        std::istringstream fields(line.substr(9));
        std::uint64_t kibibytes = 0;
        if (!(fields >> kibibytes)) return std::nullopt;
        // The kernel reports the figure in units of 1024 bytes: 16384 becomes 16777216.
        return std::to_string(kibibytes * 1024);
    }
    return std::nullopt;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Writes the keys that read_metrics_members looks up. Absent figures stay in the object as null,
// so the set of keys is the same for each metrics object.
util::Json to_json(const Metrics& metrics) {
    Json json = Json::object();
    json["n"] = metrics.n;
    json["stt_ms_p50"] = number_or_null(metrics.stt_ms_p50);
    json["stt_ms_p95"] = number_or_null(metrics.stt_ms_p95);
    json["rtf_p50"] = number_or_null(metrics.rtf_p50);
    json["wer_mean"] = number_or_null(metrics.wer_mean);
    json["wer_median"] = number_or_null(metrics.wer_median);
    json["wer_raw_mean"] = number_or_null(metrics.wer_raw_mean);
    json["wer_n"] = metrics.wer_n;
    json["wer_raw_n"] = metrics.wer_raw_n;
    json["watermark_ref_n"] = metrics.watermark_ref_n;
    json["watermark_raw_ref_n"] = metrics.watermark_raw_ref_n;
    json["release_ms_p50"] = number_or_null(metrics.release_ms_p50);
    json["release_ms_p95"] = number_or_null(metrics.release_ms_p95);
    return json;
}

util::Json to_json(const Row& row) {
    Json json = Json::object();
    json["id"] = row.id;
    json["duration_ms"] = row.duration_ms;
    // This figure has 128 bits, more than a plain JSON integer of the library can hold, so it goes
    // through the wide helpers in both directions.
    json["stt_ms"] = util::wide_json(row.stt_ms);
    json["rtf"] = number_or_null(row.rtf);
    json["wer"] = number_or_null(row.wer);
    json["wer_raw"] = number_or_null(row.wer_raw);
    json["words"] = row.words;
    json["wav_duration_ms"] = row.wav_duration_ms;
    json["trimmed_ms"] = row.trimmed_ms;
    json["release_to_transcript_ms"] =
        row.release_to_transcript_ms ? util::wide_json(*row.release_to_transcript_ms) : Json(nullptr);
    json["segments"] = row.segments;
    Json details = Json::array();
    for (const auto& detail : row.segments_detail) details.push_back(detail.to_json());
    json["segments_detail"] = std::move(details);
    json["input_samples"] = row.input_samples;
    json["covered_samples"] = row.covered_samples;
    json["is_watermark_ref"] = row.is_watermark_ref;
    json["is_watermark_raw_ref"] = row.is_watermark_raw_ref;
    return json;
}

// The counterpart of read_meta. Many of these keys are required there, so leaving one out here
// would make new reports unreadable for the comparison.
util::Json to_json(const Meta& meta) {
    Json json = Json::object();
    json["model"] = meta.model;
    json["opts"] = meta.opts.to_json();
    json["n"] = meta.n;
    json["requested_n"] = meta.requested_n;
    json["date"] = meta.date;
    json["machine"] = meta.machine;
    json["seed"] = meta.seed;
    json["lang"] = meta.lang;
    json["eligible"] = meta.eligible;
    json["missing_files"] = meta.missing_files;
    json["available_per_bucket"] = Json(meta.available_per_bucket);
    json["selected_ids"] = strings_json(meta.selected_ids);
    json["failed_ids"] = strings_json(meta.failed_ids);
    json["warmup_ms"] = util::wide_json(meta.warmup_ms);
    json["dictionary_terms"] = meta.dictionary_terms;
    json["dictionary_fingerprint"] = meta.dictionary_fingerprint;
    json["reference_fingerprint"] = meta.reference_fingerprint;
    json["normalization"] = meta.normalization;
    json["rtf_basis"] = meta.rtf_basis;
    json["status"] = meta.status;
    json["failure"] = util::optional_json(meta.failure);
    json["streaming_sim"] = meta.streaming_sim;
    json["streaming_profile"] = audio::segmenter::profile_to_json(meta.streaming_profile);
    json["short_audio_ctx"] = meta.short_audio_ctx;
    json["watermark_filter_version"] = meta.watermark_filter_version;
    json["release_latency_basis"] = meta.release_latency_basis;
    return json;
}

util::Json to_json(const Report& report) {
    Json rows = Json::array();
    for (const auto& row : report.rows) rows.push_back(to_json(row));
    // The summary starts as the overall metrics object and gets "per_bucket" added to it, which is
    // the flattened form read_summary expects.
    Json summary = to_json(report.summary.overall);
    Json buckets = Json::object();
    // std::map iterates in ascending byte order of the names.
    for (const auto& [name, metrics] : report.summary.per_bucket) buckets[name] = to_json(metrics);
    summary["per_bucket"] = std::move(buckets);

    Json json = Json::object();
    json["meta"] = to_json(report.meta);
    json["rows"] = std::move(rows);
    json["summary"] = std::move(summary);
    return json;
}

std::string pretty(const util::Json& value) { return util::write_json(value, 2); }

util::Result<Report> read_report(std::string_view text) {
    // The Records below point into this document, so it has to live until the function ends. The
    // finished Report holds its own values.
    const Json document = TRY(util::parse_json_unique_keys(text));
    const Record record = TRY(Record::of(document, "report", "Report"));
    Report report;
    // The sections are read in the order meta, rows, summary, so a document with several faults
    // reports the first in that order. Members with unknown keys are ignored.
    report.meta = TRY(read_meta(*TRY(record.required("meta"))));
    const Json* rows = TRY(record.required("rows"));
    if (!rows->is_array()) return type_error("rows", *rows, "a sequence");
    for (const Json& row : *rows) report.rows.push_back(TRY(read_row(row)));
    report.summary = TRY(read_summary(*TRY(record.required("summary"))));
    return report;
}

// Runs a program with exactly two arguments and returns its trimmed output. A program that cannot
// be run and one that ends unsuccessfully both give no value.
std::optional<std::string> command_output(const std::string& program, const std::string& first,
                                          const std::string& second) {
    const auto output = util::process::run({program, first, second});
    if (!output || !output->success) return std::nullopt;
    return std::string(uc::trim(uc::lossy_utf8(output->out)));
}

// Counts the lines whose last path component equals the name exactly. For "/usr/bin/ninja", "bash"
// and "ninja" the name "ninja" gives 2: the first line loses everything up to its last slash, the
// third matches as it is.
std::uint64_t count_processes(std::string_view listing, std::string_view name) {
    std::uint64_t count = 0;
    std::size_t start = 0;
    while (start <= listing.size()) {
        std::size_t end = listing.find('\n', start);
        // The last line may lack a newline. Its end is then the end of the text, start moves one
        // past it, and the loop stops.
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = uc::trim(listing.substr(start, end - start));
        if (const auto slash = line.rfind('/'); slash != std::string_view::npos) line.remove_prefix(slash + 1);
        if (line == name) ++count;
        start = end + 1;
    }
    return count;
}

util::Json machine() {
    // The build tool and the compiler of this project: a build running beside a measurement
    // takes the processor away from it.
    constexpr std::string_view BUILD_TOOL = "ninja";
    constexpr std::string_view COMPILER = "cc1plus";

    // All process counts come from this one listing, so they describe the same moment. If ps fails
    // they are null, which keeps "unknown" apart from a count of 0.
    const std::optional<std::string> processes = command_output("/bin/ps", "-axo", "comm=");
    const auto count = [&](std::string_view name) {
        return processes ? Json(count_processes(*processes, name)) : Json(nullptr);
    };
    utsname system{};
    // sysconf gives -1 on failure, which the check below turns into null instead of casting it to
    // a huge unsigned number.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);

    Json json = Json::object();
    json["arch"] = ::uname(&system) == 0 ? Json(uc::lossy_utf8(system.machine)) : Json(nullptr);
    json["build_tool_processes"] = count(BUILD_TOOL);
    json["chip"] = text_or_null(cpu_model());
    json["compiler_processes"] = count(COMPILER);
    json["loadavg"] = text_or_null(load_average());
    json["logical_cores"] = online > 0 ? Json(static_cast<std::uint64_t>(online)) : Json(nullptr);
    json["ollama_processes"] = count("ollama");
    json["orlo_rudur_processes"] = count("orlo-voice");
    json["os"] = "linux";
    json["ram_bytes"] = text_or_null(memory_bytes());
    return json;
}

// Takes the sample of an earlier report, so that a new run can measure the same items in the same
// order. Only meta.selected_ids is looked at; the rest of the document need not be a complete
// report.
util::Result<std::vector<std::string>> selected_ids_from(const std::filesystem::path& path) {
    const std::string text = TRY(util::read_file(path));
    const Json document = TRY(util::parse_json(text));
    if (!document.is_object() || !document.contains("meta") || !document["meta"].is_object() ||
        !document["meta"].contains("selected_ids")) {
        return util::fail("meta.selected_ids yok");
    }
    std::vector<std::string> ids = TRY(strings_value("selected_ids", document["meta"]["selected_ids"]));
    // The views point into the strings of ids, which must therefore stay unchanged while the set
    // is in use.
    std::set<std::string_view> seen;
    bool usable = !ids.empty();
    for (const auto& id : ids) {
        // One blank or repeated id rejects the whole list: "a", "b", "a" fails at the third
        // element, because inserting it into the set reports a duplicate.
        if (uc::trim(id).empty() || !seen.insert(id).second) usable = false;
    }
    if (!usable) return util::fail("Örnek kimlikleri boş veya tekrarlı");
    return ids;
}

namespace {

using Fd = util::UniqueFd;

// The temporary file of a report being written; removed unless it was moved into place.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFile() {
        // Runs on each early return of publish_report, so a failed write leaves no temporary file
        // behind.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // A copy would make two owners unlink the same path.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Clearing the path is what tells the destructor to leave the file alone.
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// Moves `from` to `to` unless something already exists at `to`; errno is EEXIST when it does.
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step. A separate test for existence would leave a gap
    // in which another process could create the target and have it overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two codes mean that the flag or the call is not supported. Others, EEXIST among
    // them, go back to the caller with errno intact.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    // Once the link exists the report is in place under its new name, so the result of the unlink
    // does not affect success.
    return 0;
}

// Local time down to the minute, as eight date digits, a hyphen and four time digits. Two runs
// within one minute get the same stamp, which publish_report resolves with a suffix.
std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M", &local);
    return text;
}

// Takes the error code as an argument because errno may change while the message is being built;
// callers save it right after the failed call.
std::unexpected<util::Error> create_failed(const std::filesystem::path& path, int error) {
    return util::fail(util::Error(fmt::format("Çıktı oluşturulamadı: {} (mevcutsa farklı --out kullan)", path.native()),
                                  util::Error(util::errno_text(error))));
}

}  // namespace

// Writes the text plus a final newline and returns the path actually used, which can differ from
// the first choice. The order matters: the data is synchronised before the file gets its final
// name, so a crash cannot leave that name on incomplete content.
util::Result<std::filesystem::path> publish_report(const ReportTarget& target, std::string_view text) {
    const std::string stamp = stamp_now();
    // Without an explicit target the file goes to "tmp" below the current working directory.
    const std::filesystem::path first =
        target.out ? *target.out : std::filesystem::path("tmp") / fmt::format("{}_{}.json", target.prefix, stamp);

    // A bare file name has no parent, so there is no folder to create. A folder that already
    // exists is not an error.
    if (const auto parent = first.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return util::fail("{}", error.message());
    }

    // Placed in the folder of the target because a rename cannot cross file systems. The random
    // part keeps simultaneous runs from sharing a temporary file.
    TempFile temp(first.parent_path() / fmt::format(".{}.{}.tmp", first.filename().native(), util::uuid_v4()));
    {
        // O_EXCL refuses a path that already exists, and the process umask narrows the 0666 mode.
        Fd file(::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.get() < 0) {
            const int error = errno;
            temp.release();  // nothing was created
            return create_failed(first, error);
        }
        TRY(util::write_all(file.get(), text));
        TRY(util::write_all(file.get(), "\n"));
        if (::fsync(file.get()) != 0) return util::fail("{}", util::errno_text(errno));
        // Closing is checked as well, because some file systems report a failed write only at that
        // point.
        if (file.close() != 0) return util::fail("{}", util::errno_text(errno));
    }

    // Later reports of the same minute take the next free suffix instead of failing after
    // every measurement has been made.
    constexpr int MAX_SUFFIX = 10'000;
    std::filesystem::path path = first;
    // The first pass tries the plain name. If it is taken, the path becomes "prefix_stamp-2.json"
    // and the second pass, with suffix 3, tries that one; if this is taken too, "-3" follows.
    for (int suffix = 2;; ++suffix) {
        if (move_no_replace(temp.path(), path) == 0) break;
        const int error = errno;
        // Only a taken name is worth another try. A path given by the user is not altered, so
        // there the first collision is final.
        if (error != EEXIST || target.out || suffix > MAX_SUFFIX) return create_failed(path, error);
        path = first.parent_path() / fmt::format("{}_{}-{}.json", target.prefix, stamp, suffix);
    }
    // The temporary name no longer belongs to this run, so the destructor must have nothing left
    // to remove.
    temp.release();

    // The new name is durable only once its folder is synchronised too.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    // Done on a best-effort basis: the report is already in place, so a folder that cannot be
    // opened or synchronised does not turn the result into an error.
    if (Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory.get() >= 0) {
        ::fsync(directory.get());
    }
    return path;
}

}  // namespace bench
