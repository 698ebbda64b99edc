#pragma once
// The speech benchmark's report: its records, their JSON form (member order, number forms,
// null for absent and non-finite values) and the strict reader the comparison uses; the
// description of the machine a run was made on; the sample of an earlier report; and the one
// way both benchmarks put a report on disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/segmenter.hpp"
#include "bench/stats.hpp"
#include "speech/stt_options.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_strict.hpp"

namespace bench {

struct Meta {
    std::string model;
    speech::stt::SttOptions opts;
    std::uint64_t n = 0;
    std::uint64_t requested_n = 0;
    std::string date;
    util::Json machine;
    std::uint64_t seed = 0;
    std::string lang;
    std::uint64_t eligible = 0;
    std::uint64_t missing_files = 0;
    std::array<std::uint64_t, BUCKET_COUNT> available_per_bucket{};
    std::vector<std::string> selected_ids;
    std::vector<std::string> failed_ids;
    util::u128 warmup_ms = 0;
    std::uint64_t dictionary_terms = 0;
    std::string dictionary_fingerprint;
    std::string reference_fingerprint;
    std::string normalization;
    std::string rtf_basis;
    std::string status;
    std::optional<std::string> failure;
    bool streaming_sim = false;
    audio::segmenter::StreamingProfile streaming_profile = audio::segmenter::StreamingProfile::Context;
    bool short_audio_ctx = false;
    std::uint32_t watermark_filter_version = 0;
    std::string release_latency_basis;

    bool operator==(const Meta&) const = default;
};

// The figures over all rows, and per duration bucket by bucket name.
struct Summary {
    Metrics overall;
    std::map<std::string, Metrics> per_bucket;

    bool operator==(const Summary&) const = default;
};

struct Report {
    Meta meta;
    std::vector<Row> rows;
    Summary summary;

    bool operator==(const Report&) const = default;
};

// The JSON forms, members in their fixed order; `per_bucket` in ascending byte order of its keys.
util::Json to_json(const Metrics& metrics);
util::Json to_json(const Row& row);
util::Json to_json(const Meta& meta);
util::Json to_json(const Report& report);

// The pretty-printed document (two blanks per level), without a final line feed. Text that is
// not UTF-8 is written with U+FFFD in place of the bad bytes.
std::string pretty(const util::Json& value);

// Reads a report from the complete text of a file. A repeated member, a missing required one
// and a value of the wrong type are errors; absent optional members take their defaults.
util::Result<Report> read_report(std::string_view text);

// The computer of a run: keys in ascending byte order, every probe that fails as null.
util::Json machine();

// Runs `program` with exactly two arguments; its trimmed standard output (bad UTF-8 replaced),
// or none when it cannot start or does not succeed.
std::optional<std::string> command_output(const std::string& program, const std::string& first,
                                          const std::string& second);

// The number of processes in a `ps -o comm=` listing whose program name is `name`.
std::uint64_t count_processes(std::string_view listing, std::string_view name);

// The ids of an earlier report's "meta.selected_ids", as they stand in the file.
util::Result<std::vector<std::string>> selected_ids_from(const std::filesystem::path& path);

// Where a report goes: the path given with "--out", or a file named after the run's minute in
// the "tmp" folder of the working folder ("{prefix}_{%Y%m%d-%H%M}.json").
struct ReportTarget {
    std::optional<std::filesystem::path> out;
    std::string prefix;  // "bench" or "bench_enhance"
};

// Puts a finished report on disk: the parent folder is created, the text and one line feed go
// to a temporary file in the same folder, which is synchronised and then moved to its name
// without ever replacing an existing file. When a default name is taken by an earlier report
// of the same minute, the next free name with a "-2", "-3", ... suffix is used; a taken "--out"
// path fails with "Çıktı oluşturulamadı: {path} (mevcutsa farklı --out kullan)". The temporary
// file never outlives the call. Returns the path written.
util::Result<std::filesystem::path> publish_report(const ReportTarget& target, std::string_view text);

}  // namespace bench
