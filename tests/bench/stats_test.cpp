// Scoring tokens, word error rate, percentiles, the aggregate of rows and the seeded sampler.

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/stats.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;
using storage::db::BenchEntry;

TEST(WordsTest, TurkishLowerCaseCutAtEveryNonLetter) {
    struct Case {
        std::string text;
        Strings tokens;
    };
    for (const auto& c : std::vector<Case>{
             {"Ankara'da 3 kişi!", {"ankara", "da", "kişi"}},
             {"İSTANBUL IŞIK", {"istanbul", "ışık"}},
             {"Irmak İzmir’e gitti", {"ırmak", "izmir", "e", "gitti"}},
             {"12, 34 — %5.", {}},
             {"", {}},
             {"çağ-öğün_şu.üç", {"çağ", "öğün", "şu", "üç"}},
             {"abc123def", {"abc", "def"}},
             {"  çok\tboşluk\n", {"çok", "boşluk"}},
             {"Ǆemal", {"ǆemal"}},
         }) {
        EXPECT_EQ(bench::words(c.text), c.tokens) << c.text;
    }
}

// The rate is insertions, deletions and substitutions divided by the number of reference tokens.
// It can exceed 1: "bir" against three other words costs one substitution and two insertions, so 3
// / 1 = 3.0. A reference without tokens has no rate, even when the hypothesis is empty too.
TEST(WerTest, EditDistanceOverReferenceTokens) {
    struct Case {
        std::string reference;
        std::string hypothesis;
        std::optional<double> wer;
    };
    for (const auto& c : std::vector<Case>{
             {"", "bir iki", std::nullopt},
             {"...!", "bir", std::nullopt},
             {"", "", std::nullopt},
             {"bir iki üç", "bir üç", 1.0 / 3},
             {"bir", "iki üç dört", 3.0},
             {"Evet.", "evet", 0.0},
             {"bir iki", "", 1.0},
             {"İstanbul'da", "istanbul da", 0.0},
             {"Istanbul", "istanbul", 1.0},  // dotless capital I lowers to ı
             {"a b c d", "a x c d e", 0.5},
         }) {
        // The comparison is exact, so wer must arrive at the same double as 1.0 / 3.
        EXPECT_EQ(bench::wer(c.reference, c.hypothesis), c.wer) << c.reference << " / " << c.hypothesis;
    }
}

TEST(PercentileTest, LinearBetweenSortedNeighbours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty list has no percentile, while a single value is the answer for whichever fraction
    // is asked.
    EXPECT_EQ(bench::percentile(std::vector<double>{}, 0.5), std::nullopt);
    EXPECT_EQ(bench::percentile(std::vector<double>{7}, 0.5), 7.0);
    EXPECT_EQ(bench::percentile(std::vector<double>{7}, 0.95), 7.0);
    const std::vector<double> values{4, 1, 3, 2};
    // The rank is the fraction times n - 1: 0.5 * 3 = 1.5, halfway between the sorted values 2 and
    // 3.
    EXPECT_EQ(bench::percentile(values, 0.5), 2.5);
    // Rank 0.95 * 3 = 2.85 falls between 3 and 4. The literal is the double just below 3.85, so
    // rearranging the interpolation arithmetic can break this line through rounding alone.
    EXPECT_EQ(bench::percentile(values, 0.95), 3.8499999999999996);
    EXPECT_THAT(values, ElementsAre(4, 1, 3, 2));  // the caller's list keeps its order
    // Plain less-than breaks the ordering a sort relies on once a NaN is present, so the sort
    // needs a total order. A positive NaN goes last: 1, 2, NaN has 2 in the middle.
    EXPECT_EQ(bench::percentile(std::vector<double>{1, nan, 2}, 0.5), 2.0);
    EXPECT_EQ(bench::percentile(std::vector<double>{-nan, 5, 1}, 0.5), 1.0);  // a negative NaN sorts first
}

// The real-time factor is computed as if every clip lasted one second, and the raw rate copies the
// scored one. Tests can therefore tell the two rates apart only through the watermark flag, which
// is set for the scored reference and not for the raw one.
bench::Row row(std::uint64_t stt_ms, std::optional<double> wer, bool watermark = false,
               std::optional<std::uint64_t> release = std::nullopt) {
    bench::Row row;
    row.stt_ms = stt_ms;
    row.rtf = static_cast<double>(stt_ms) / 1000;
    row.wer = wer;
    row.wer_raw = wer;
    row.is_watermark_ref = watermark;
    row.release_to_transcript_ms = release;
    return row;
}

TEST(MetricsTest, NoRowsGiveZeroCountsAndNoFigures) {
    // Means and percentiles over no rows must not turn into a division by zero or a made-up 0.
    EXPECT_EQ(bench::Metrics::of(std::vector<bench::Row>{}), bench::Metrics{});
}

TEST(MetricsTest, WatermarkReferencesAreCountedNotScored) {
    // Flagged rows still count in n and in the latency figures, where the median of 100 and 300 is
    // 200. Only the scored error rate leaves them out, and it then has no value instead of 0.
    const std::vector<bench::Row> rows{row(100, 0.5, true), row(300, 0.25, true)};
    const bench::Metrics metrics = bench::Metrics::of(rows);
    EXPECT_EQ(metrics.n, 2u);
    EXPECT_EQ(metrics.wer_mean, std::nullopt);
    EXPECT_EQ(metrics.wer_median, std::nullopt);
    EXPECT_EQ(metrics.wer_n, 0u);
    EXPECT_EQ(metrics.watermark_ref_n, 2u);
    EXPECT_EQ(metrics.wer_raw_n, 2u);  // the raw flag is separate
    EXPECT_EQ(metrics.stt_ms_p50, 200.0);
}

TEST(MetricsTest, ReleaseFallsBackToSttPerRow) {
    const std::vector<bench::Row> rows{row(100, 0.5, false, 400), row(200, std::nullopt), row(300, 0.0, false, 350)};
    const bench::Metrics metrics = bench::Metrics::of(rows);
    EXPECT_EQ(metrics.release_ms_p50, 350.0);  // 400, 200 (fallback), 350
    // The row without a rate is left out of the divisor too: (0.5 + 0.0) / 2, not / 3.
    EXPECT_EQ(metrics.wer_mean, 0.25);
    EXPECT_EQ(metrics.wer_n, 2u);
    EXPECT_EQ(metrics.rtf_p50, 0.2);
    // Rank 0.95 * 2 = 1.9 gives 200 + 0.9 * 100 = 290.
    EXPECT_EQ(metrics.stt_ms_p95, 290.0);
}

// Keeps the order given, which the sampler tests rely on when they compare one list with its
// reverse.
std::vector<BenchEntry> entries(const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    std::vector<BenchEntry> list;
    for (const auto& [id, duration] : rows)
        list.push_back(BenchEntry{id, "metin " + id, std::nullopt, std::nullopt, duration});
    return list;
}

Strings ids(const std::vector<BenchEntry>& sample) {
    Strings list;
    for (const auto& entry : sample) list.push_back(entry.id);
    return list;
}

TEST(SampleTest, SeededStratifiedDraws) {
    // By duration, a and b fall in the first bucket, c and f in the second, d in the third and e
    // in the fourth. A draw of four therefore takes one from each.
    const auto six = entries({{"a", 1'000}, {"b", 2'000}, {"c", 7'000}, {"d", 30'000}, {"e", 90'000}, {"f", 8'000}});
    struct Case {
        std::vector<BenchEntry> input;
        std::size_t n;
        std::uint64_t seed;
        Strings expected;
    };
    // The expected orders pin the random sequence, so changing the generator or the number of
    // draws breaks them. Asking for more than exists returns everything, still shuffled: seeds 0
    // and 1 give the same six ids in different orders.
    for (const auto& c : std::vector<Case>{
             {entries({{"a", 1'000}, {"b", 2'000}, {"c", 3'000}}), 3, 0, {"c", "b", "a"}},
             {six, 4, 0, {"b", "d", "c", "e"}},
             {six, 10, 0, {"d", "f", "b", "e", "a", "c"}},
             {six, 10, 1, {"a", "e", "d", "f", "c", "b"}},
             {six, 0, 0, {}},
             {{}, 5, 0, {}},
         }) {
        EXPECT_EQ(ids(bench::sample(c.input, c.n, c.seed)), c.expected) << "n=" << c.n << " seed=" << c.seed;
    }
}

TEST(SampleTest, OrderWithinABucketDoesNotMatter) {
    auto forward = entries({{"x", 1'000}, {"y", 1'200}, {"z", 4'000}, {"p", 6'000}, {"q", 9'000}});
    auto backward = forward;
    // Reversing the whole list changes the input order inside both occupied buckets: x, y, z up to
    // 5 s and p, q above it.
    std::ranges::reverse(backward);
    for (std::uint64_t seed : {0ull, 7ull, 0xFFFFFFFFFFFFFFFFull}) {
        const auto a = ids(bench::sample(forward, 4, seed));
        EXPECT_EQ(a, ids(bench::sample(backward, 4, seed))) << seed;
        // Repeating the call with the same input shows that no generator state carries over from
        // one draw to the next.
        EXPECT_EQ(a, ids(bench::sample(forward, 4, seed))) << seed;
        EXPECT_EQ(a.size(), 4u);
    }
}

// The limits 5,000, 20,000 and 60,000 belong to the lower bucket. A negative duration must land in
// bucket 0; compared as unsigned it would look huge and land in bucket 3.
TEST(BucketTest, BoundsAreSignedAndInclusiveAtTheTop) {
    struct Case {
        std::int64_t duration_ms;
        std::size_t bucket;
    };
    for (const auto& c : std::vector<Case>{{-5, 0},
                                           {0, 0},
                                           {5'000, 0},
                                           {5'001, 1},
                                           {20'000, 1},
                                           {20'001, 2},
                                           {60'000, 2},
                                           {60'001, 3},
                                           {std::numeric_limits<std::int64_t>::max(), 3}}) {
        EXPECT_EQ(bench::bucket_of(c.duration_ms), c.bucket) << c.duration_ms;
    }
}

}  // namespace
