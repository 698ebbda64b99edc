/*
 * Loads two saved benchmark reports, warns when they were not measured under matching conditions,
 * and prints tables of their differences. Control starts in compare, which loads both files,
 * checks their metadata and samples, and then prints one table from the stored overall summaries
 * and one for each duration bucket. The bucket figures are recomputed from the rows rather than
 * read from the stored summary. The table layout is driven by COMPARE_ROWS, so showing another
 * figure takes just a new entry there. Warnings go to standard error and tables to standard
 * output, which keeps redirected tables free of them.
 */
#include "bench/compare.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "bench/report.hpp"
#include "util/file.hpp"
#include "util/unicode.hpp"

namespace bench {

namespace {

constexpr std::string_view ABSENT = "—";

// One line of a comparison table: its label, which figure it shows and at what scale.
struct CompareRow {
    std::string_view label;
    std::optional<double> (*pick)(const Metrics&);
    double scale;
    bool needs_same_filter;
};

// WER is held as a fraction, so its scale of 100 turns 0.125 into 12.500. The release row falls
// back to the STT median when a report has no release figure, so in that case it repeats the first
// row's value.
constexpr CompareRow COMPARE_ROWS[] = {
    {"p50 STT iş ms", [](const Metrics& m) { return m.stt_ms_p50; }, 1, false},
    {"p95 STT iş ms", [](const Metrics& m) { return m.stt_ms_p95; }, 1, false},
    {"p50 bırakış ms", [](const Metrics& m) { return m.release_ms_p50 ? m.release_ms_p50 : m.stt_ms_p50; }, 1, false},
    {"p50 RTF", [](const Metrics& m) { return m.rtf_p50; }, 1, false},
    {"WER % / yüzde puan", [](const Metrics& m) { return m.wer_mean; }, 100, true},
    {"raw WER % / yüzde puan", [](const Metrics& m) { return m.wer_raw_mean; }, 100, true},
};

// The arrow gives the direction from A to B and the number the size of the gap after scaling: a =
// 0.10, b = 0.08 and scale 100 give "↓ 2.000". Equal values give "= 0.000".
std::string difference(const std::optional<double>& a, const std::optional<double>& b, double scale) {
    if (!a || !b) return std::string(ABSENT);
    std::string_view arrow = "=";
    if (*b < *a) arrow = "↓";
    if (*b > *a) arrow = "↑";
    return fmt::format("{} {:.3f}", arrow, std::fabs(*b - *a) * scale);
}

// Returns one entry per bucket in bucket order, empty buckets included, because compare indexes
// both results with the same i.
std::vector<Metrics> bucket_metrics(const std::vector<Row>& rows) {
    std::vector<std::vector<std::reference_wrapper<const Row>>> buckets(BUCKET_COUNT);
    for (const Row& row : rows) buckets[bucket_of(row.duration_ms)].push_back(row);
    std::vector<Metrics> metrics;
    for (const auto& bucket : buckets) metrics.push_back(Metrics::of(bucket));
    return metrics;
}

// As a set the result ignores row order. The duration is part of the key, so the same id with
// another length counts as a different sample.
std::set<std::pair<std::string, std::int64_t>> pairs_of(const Report& report) {
    std::set<std::pair<std::string, std::int64_t>> pairs;
    for (const Row& row : report.rows) pairs.emplace(row.id, row.duration_ms);
    return pairs;
}

// A report file; the error names the file that cannot be read or parsed.
util::Result<Report> load(const std::string& path) {
    auto text = util::read_file(path);
    if (!text) return util::fail(util::Error(fmt::format("Rapor okunamadı ({})", path), std::move(text).error()));
    auto report = read_report(*text);
    if (!report)
        return util::fail(util::Error(fmt::format("Rapor çözümlenemedi ({})", path), std::move(report).error()));
    return report;
}

}  // namespace

std::string pad_right(std::string_view text, std::size_t width) {
    // Padding by byte size would shift the columns: "p50 bırakış ms" has 14 characters but 17
    // bytes, and at width 24 it needs 10 blanks, not 7.
    const std::size_t length = util::unicode::char_count(text);
    std::string padded(text);
    if (length < width) padded.append(width - length, ' ');
    return padded;
}

std::string pad_left(std::string_view text, std::size_t width) {
    const std::size_t length = util::unicode::char_count(text);
    std::string padded;
    if (length < width) padded.append(width - length, ' ');
    padded += text;
    return padded;
}

std::string figure(const std::optional<double>& value) {
    if (!value) return std::string(ABSENT);
    return fmt::format("{:.3f}", *value);
}

void compare_metrics(std::string_view label, const Metrics& a, const Metrics& b, bool same_filter) {
    std::string table = fmt::format("{}: Ölçüt                    A            B       B−A (düşük iyi)\n", label);
    for (const CompareRow& row : COMPARE_ROWS) {
        // A hidden figure is treated as absent in both reports, so all three of its cells show the
        // absent mark.
        const bool shown = same_filter || !row.needs_same_filter;
        const std::optional<double> value_a = shown ? row.pick(a) : std::nullopt;
        const std::optional<double> value_b = shown ? row.pick(b) : std::nullopt;
        // Used for the two value cells only; difference receives the unscaled values because it
        // applies the scale itself.
        const auto scaled = [&](const std::optional<double>& value) {
            return value ? std::optional(*value * row.scale) : std::nullopt;
        };
        table +=
            fmt::format("{} {} {} {}\n", pad_right(row.label, 24), pad_left(figure(scaled(value_a)), 12),
                        pad_left(figure(scaled(value_b)), 12), pad_left(difference(value_a, value_b, row.scale), 16));
    }
    table += fmt::format("watermark_ref_n: A={} B={}\n", a.watermark_ref_n, b.watermark_ref_n);
    std::fputs(table.c_str(), stdout);
}

util::Result<void> compare(const std::vector<std::string>& args) {
    // The list includes the program name and the flag, which puts the two files at indexes 2 and
    // 3.
    if (args.size() != 4) return util::fail("Kullanım: --compare a.json b.json");
    const Report a = TRY(load(args[2]));
    const Report b = TRY(load(args[3]));

    if (a.meta.status != "complete" || b.meta.status != "complete") {
        std::fprintf(stderr, "UYARI: Tamamlanmamış ölçüm: A=%s B=%s; boş alanlar karşılaştırılamaz.\n",
                     a.meta.status.c_str(), b.meta.status.c_str());
    }
    // A mismatch in samples, language, dictionary or references still lets the tables print; the
    // warning says the differences are not a paired experiment.
    if (pairs_of(a) != pairs_of(b) || a.meta.lang != b.meta.lang ||
        a.meta.dictionary_fingerprint != b.meta.dictionary_fingerprint ||
        a.meta.reference_fingerprint != b.meta.reference_fingerprint) {
        std::fputs("UYARI: Örnek kümesi/dil/sözlük eşleşmiyor; farklar eşleştirilmiş deney değildir.\n", stderr);
    }
    const bool same_filter = a.meta.watermark_filter_version == b.meta.watermark_filter_version;
    if (!same_filter) {
        std::fputs("UYARI: Watermark dışlama sürümleri farklı; WER farkı gösterilmez. Aynı binary ile baseline koş.\n",
                   stderr);
    }

    compare_metrics("TOPLAM", a.summary.overall, b.summary.overall, same_filter);
    const std::vector<Metrics> buckets_a = bucket_metrics(a.rows);
    const std::vector<Metrics> buckets_b = bucket_metrics(b.rows);
    for (std::size_t i = 0; i < BUCKET_COUNT; ++i) {
        compare_metrics(BUCKET_NAMES[i], buckets_a[i], buckets_b[i], same_filter);
    }
    return {};
}

}  // namespace bench
