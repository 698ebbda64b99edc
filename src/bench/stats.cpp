/*
 * Computes the benchmark's statistics and picks its test entries. Word error rates come from
 * splitting two texts into lowercased words and dividing their edit distance by the reference
 * length; the metrics then condense rows into percentiles, means and counts. Sampling groups
 * entries by duration, draws from the groups in turn and mixes the result, with one seeded
 * generator behind all the shuffles. Figures without any data are none rather than zero.
 */
#include "bench/stats.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "text/text_rules.hpp"
#include "util/unicode.hpp"

namespace bench {

namespace {

namespace uc = util::unicode;

// The generator of the sampler: every shuffle of one call draws from the same stream.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    // The state advances by a fixed step and only a mixed copy is returned, so the sequence
    // depends on nothing but the seed. The arithmetic relies on unsigned 64-bit wraparound.
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

template <class T>
void shuffle(std::vector<T>& items, SplitMix64& random) {
    // Fisher-Yates from the back: slot i-1 swaps with one of the slots 0 to i-1, possibly itself.
    // Three items take two draws; zero or one takes none, so the stream stays untouched.
    for (std::size_t i = items.size(); i >= 2; --i) {
        const std::size_t j = static_cast<std::size_t>(random.next() % i);
        std::swap(items[i - 1], items[j]);
    }
}

}  // namespace

// Upper limits are inclusive in whole milliseconds: 5000 falls in bucket 0, 5001 in bucket 1.
std::size_t bucket_of(std::int64_t duration_ms) {
    if (duration_ms < 5'001) return 0;
    if (duration_ms < 20'001) return 1;
    if (duration_ms < 60'001) return 2;
    return 3;
}

// Anything that is not alphabetic ends a word, digits and apostrophes included, so "ali'nin 3"
// gives "ali" and "nin".
std::vector<std::string> words(std::string_view text) {
    const std::string lowered = text::tr_lower(text);
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t pos = 0; pos < lowered.size();) {
        const std::size_t start = pos;
        const char32_t c = uc::next(lowered, pos);
        if (uc::is_alphabetic(c)) {
            token.append(lowered, start, pos - start);
        } else if (!token.empty()) {
            tokens.push_back(std::move(token));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // word is collected.
            token.clear();
        }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    return tokens;
}

// The result can exceed 1: two expected words against five heard need at least three insertions,
// giving 1.5 or more.
std::optional<double> wer(std::string_view reference, std::string_view hypothesis) {
    const std::vector<std::string> expected = words(reference);
    if (expected.empty()) return std::nullopt;
    const std::vector<std::string> heard = words(hypothesis);
    const std::size_t distance = levenshtein<std::string>(expected, heard);
    return static_cast<double>(distance) / static_cast<double>(expected.size());
}

// Interpolates linearly between neighbouring ranks. For 10, 20, 30, 40 and p = 0.95 the rank is
// 2.85, so the result is 30 + 0.85 * 10 = 38.5. p must not exceed 1, as the upper index is not
// clamped.
std::optional<double> percentile(std::span<const double> values, double p) {
    if (values.empty()) return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    // A total order keeps the comparator valid even when a NaN is among the values.
    std::ranges::stable_sort(sorted, [](double a, double b) { return std::strong_order(a, b) < 0; });
    const double rank = p * static_cast<double>(sorted.size() - 1);
    const auto index = [](double position) {
        return position <= 0 ? std::size_t{0} : static_cast<std::size_t>(position);
    };
    const std::size_t lo = index(std::floor(rank));
    const std::size_t hi = index(std::ceil(rank));
    return sorted[lo] + (rank - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

std::optional<double> mean(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    // Negative zero is the exact neutral element of addition: a list of only -0.0 keeps its sign,
    // which a start at +0.0 would lose.
    double sum = -0.0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

Metrics Metrics::of(std::span<const Row> rows) {
    std::vector<std::reference_wrapper<const Row>> refs(rows.begin(), rows.end());
    return of(std::span<const std::reference_wrapper<const Row>>(refs));
}

Metrics Metrics::of(std::span<const std::reference_wrapper<const Row>> rows) {
    std::vector<double> stt, rtf, wers, raw_wers, release;
    Metrics metrics;
    metrics.n = rows.size();
    for (const Row& row : rows) {
        stt.push_back(static_cast<double>(row.stt_ms));
        rtf.push_back(row.rtf);
        // Rows with a watermark reference are left out of the error rates but still count in n and
        // the timings, so wer_n can be smaller than n.
        if (row.wer && !row.is_watermark_ref) wers.push_back(*row.wer);
        if (row.wer_raw && !row.is_watermark_raw_ref) raw_wers.push_back(*row.wer_raw);
        if (row.is_watermark_ref) ++metrics.watermark_ref_n;
        if (row.is_watermark_raw_ref) ++metrics.watermark_raw_ref_n;
        release.push_back(static_cast<double>(row.release_to_transcript_ms.value_or(row.stt_ms)));
    }
    metrics.stt_ms_p50 = percentile(stt, 0.5);
    metrics.stt_ms_p95 = percentile(stt, 0.95);
    metrics.rtf_p50 = percentile(rtf, 0.5);
    metrics.wer_mean = mean(wers);
    metrics.wer_median = percentile(wers, 0.5);
    metrics.wer_raw_mean = mean(raw_wers);
    metrics.wer_n = wers.size();
    metrics.wer_raw_n = raw_wers.size();
    metrics.release_ms_p50 = percentile(release, 0.5);
    metrics.release_ms_p95 = percentile(release, 0.95);
    return metrics;
}

std::vector<storage::db::BenchEntry> sample(std::vector<storage::db::BenchEntry> entries, std::size_t n,
                                            std::uint64_t seed) {
    std::array<std::vector<storage::db::BenchEntry>, BUCKET_COUNT> buckets;
    for (auto& entry : entries) buckets[bucket_of(entry.duration_ms)].push_back(std::move(entry));

    SplitMix64 random(seed);
    for (auto& bucket : buckets) {
        if (bucket.size() < 2) continue;
        // Sorting by id first makes the shuffle independent of the order in which the entries
        // arrived, provided the ids are distinct.
        std::ranges::sort(bucket, {}, &storage::db::BenchEntry::id);
        shuffle(bucket, random);
    }

    std::vector<storage::db::BenchEntry> picked;
    // Takes one entry per non-empty bucket and round, so short buckets pass their share on: sizes
    // 5, 1, 0, 3 with n = 6 yield 3, 1, 0, 2.
    while (picked.size() < n) {
        bool appended = false;
        for (auto& bucket : buckets) {
            if (picked.size() >= n) break;
            if (bucket.empty()) continue;
            picked.push_back(std::move(bucket.back()));
            bucket.pop_back();
            appended = true;
        }
        // A round without a pick means the buckets are exhausted; without this exit, an n above
        // the number of entries would loop forever.
        if (!appended) break;
    }
    // Breaks up the bucket rotation left by the rounds above.
    if (picked.size() >= 2) shuffle(picked, random);
    return picked;
}

}  // namespace bench
