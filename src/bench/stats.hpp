#pragma once
// The statistics both benchmarks share: the scoring tokenizer, the word error rate, a
// linear-interpolated percentile, the aggregate of measured rows and the seeded sampler that
// picks which stored dictations a run measures. Pure functions: the same inputs (and seed)
// give the same result on every machine, so two reports can be compared and a sample repeated.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/streaming.hpp"
#include "storage/db.hpp"
#include "text/compare.hpp"

namespace bench {

// Dictations are grouped by their stored duration: below 5,001 ms, up to 20,000 ms, up to
// 60,000 ms, and longer. The sampler, the per-bucket figures and the tables share the bounds.
inline constexpr std::size_t BUCKET_COUNT = 4;
inline constexpr std::array<std::string_view, BUCKET_COUNT> BUCKET_NAMES = {"≤5s", "5–20s", "20–60s", ">60s"};

// The bucket (0–3) of a stored duration; negative durations fall in bucket 0.
std::size_t bucket_of(std::int64_t duration_ms);

// One measured dictation of the speech benchmark.
struct Row {
    std::string id;
    std::int64_t duration_ms = 0;
    util::u128 stt_ms = 0;
    double rtf = 0;
    std::optional<double> wer;
    std::optional<double> wer_raw;
    std::uint64_t words = 0;
    std::uint64_t wav_duration_ms = 0;
    std::uint64_t trimmed_ms = 0;
    std::optional<util::u128> release_to_transcript_ms;
    std::uint64_t segments = 0;
    std::vector<audio::streaming::SegmentDetail> segments_detail;
    std::uint64_t input_samples = 0;
    std::uint64_t covered_samples = 0;
    bool is_watermark_ref = false;
    bool is_watermark_raw_ref = false;

    bool operator==(const Row&) const = default;
};

// The aggregate of a set of rows.
struct Metrics {
    std::uint64_t n = 0;
    std::optional<double> stt_ms_p50;
    std::optional<double> stt_ms_p95;
    std::optional<double> rtf_p50;
    std::optional<double> wer_mean;
    std::optional<double> wer_median;
    std::optional<double> wer_raw_mean;
    std::uint64_t wer_n = 0;
    std::uint64_t wer_raw_n = 0;
    std::uint64_t watermark_ref_n = 0;
    std::uint64_t watermark_raw_ref_n = 0;
    std::optional<double> release_ms_p50;
    std::optional<double> release_ms_p95;

    // Over the rows in the given order; rows whose reference text is a subtitle credit are
    // left out of the WER figures and counted instead.
    static Metrics of(std::span<const std::reference_wrapper<const Row>> rows);
    static Metrics of(std::span<const Row> rows);

    bool operator==(const Metrics&) const = default;
};

// The scoring tokens: the Turkish lower case of the text cut at every character that is not
// alphabetic (digits, apostrophes and punctuation separate and are dropped).
std::vector<std::string> words(std::string_view text);

// Word-level edit distance of `hypothesis` from `reference`, divided by the reference's token
// count; none when the reference has no token.
std::optional<double> wer(std::string_view reference, std::string_view hypothesis);

using text::levenshtein;

// Linear-interpolated percentile at fraction p (0 to 1) of a sorted copy of the values
// (IEEE total order, so a NaN sorts to its end); none for an empty list.
std::optional<double> percentile(std::span<const double> values, double p);

// The arithmetic mean (summed in order from −0.0); none for an empty list.
std::optional<double> mean(std::span<const double> values);

// Up to `n` entries drawn in turn from the four duration buckets, each bucket sorted by id and
// shuffled, then the whole sample shuffled; one SplitMix64 stream seeded with `seed`.
std::vector<storage::db::BenchEntry> sample(std::vector<storage::db::BenchEntry> entries, std::size_t n,
                                            std::uint64_t seed);

}  // namespace bench
