// The speech report: written form, strict reading, fingerprints, the machine description, the
// sample of an earlier report and how a report reaches its file.

#include <functional>
#include <limits>
#include <optional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/bench_support.hpp"
#include "bench/fingerprint.hpp"
#include "bench/report.hpp"
#include "support/temp.hpp"

namespace {

using bench_test::listing;
using bench_test::ScopedCwd;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using util::Json;

// Builds a report whose values strain the written form: a negative number, the largest 64-bit
// integer, a float with no exact binary value, quotes, a line feed, absent figures and empty
// lists. The tests below search its text for literal values and count on members being unique in
// it, so a changed value here may need a change there.
bench::Report sample_report() {
    bench::Report report;
    bench::Meta& meta = report.meta;
    meta.model = "/ev/modeller/ggml-küçük.bin";
    meta.opts.threads = 6;
    meta.opts.flash_attn = true;
    meta.opts.audio_ctx = -3;
    // Must be written as 0.2. Widening the float to double before printing would give 0.200000003
    // and more digits.
    meta.opts.temperature_inc = 0.2f;
    meta.n = 2;
    meta.requested_n = 30;
    meta.date = "2026-12-14T20:14:05.123+03:00";
    meta.machine = Json::parse(R"({"arch":"x86_64","os":"linux","ram_bytes":"1024"})");
    // Far above 2^53, so a reader or writer that went through double would change it.
    meta.seed = std::numeric_limits<std::uint64_t>::max();
    meta.lang = "tr";
    meta.eligible = 3;
    meta.missing_files = 1;
    meta.available_per_bucket = {1, 1, 0, 0};
    meta.selected_ids = {"b", "a"};
    meta.failed_ids = {};
    meta.warmup_ms = 812;
    meta.dictionary_terms = 4;
    meta.dictionary_fingerprint = "0123456789abcdef";
    meta.reference_fingerprint = "fedcba9876543210";
    meta.normalization = "tr_lower";
    meta.rtf_basis = "stt_ms / DB duration_ms";
    meta.status = "complete";
    meta.failure = "Şu \"alıntı\"\n ve \\ ters bölü";
    meta.streaming_sim = true;
    meta.streaming_profile = audio::segmenter::StreamingProfile::Pause;
    meta.short_audio_ctx = true;
    meta.watermark_filter_version = 1;
    meta.release_latency_basis = "EOF";

    bench::Row first;
    first.id = "a";
    // The duration is signed, and a negative one has to survive the round trip too.
    first.duration_ms = -12;
    first.stt_ms = 1234;
    first.rtf = 0.1;
    first.wer = 1.0 / 3;
    first.words = 3;
    first.wav_duration_ms = 2000;
    first.trimmed_ms = 1800;
    first.release_to_transcript_ms = 1300;
    first.segments = 1;
    // The values are given by position, so they must follow the order of the members of the
    // segment type.
    first.segments_detail.push_back({0, 2000, 3, 0, 32000, 0, 28800, 1600, 1600, 0, 1234});
    first.input_samples = 32000;
    first.covered_samples = 32000;
    first.is_watermark_raw_ref = true;
    // Starts as a copy, so what is not set below equals the first row. It supplies the absent
    // figures: no wer but a wer_raw, no release time and no segment details.
    bench::Row second = first;
    second.id = "b";
    second.duration_ms = 70'000;
    second.wer = std::nullopt;
    second.wer_raw = 0.25;
    second.release_to_transcript_ms = std::nullopt;
    second.segments_detail.clear();
    report.rows = {first, second};
    report.summary.overall = bench::Metrics::of(report.rows);
    // Each bucket gets an entry even when no row falls into it. Two rows can fill at most two of
    // the four buckets, so the others show the metrics of an empty list. The inner vector refers
    // to elements of report.rows, which must not be resized while it is in use.
    for (std::size_t i = 0; i < bench::BUCKET_COUNT; ++i) {
        std::vector<std::reference_wrapper<const bench::Row>> rows;
        for (const auto& row : report.rows)
            if (bench::bucket_of(row.duration_ms) == i) rows.push_back(row);
        report.summary.per_bucket[std::string(bench::BUCKET_NAMES[i])] = bench::Metrics::of(rows);
    }
    return report;
}

// Compares the objects and then the bytes. Equal objects alone would not show a member that is
// written differently after reading, such as a number with other digits.
TEST(ReportTest, WrittenReportReadsBackAndWritesTheSameBytes) {
    const bench::Report report = sample_report();
    const std::string text = bench::pretty(bench::to_json(report));
    auto read = bench::read_report(text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, report);
    EXPECT_EQ(bench::pretty(bench::to_json(*read)), text);
    // A line feed after the document is white space the reader accepts.
    EXPECT_TRUE(bench::read_report(text + "\n"));
}

// Members of meta keep the order in which they are added, not alphabetical order: "threads" stands
// before "flash_attn". Empty arrays stay on one line while filled ones take a line per element.
TEST(ReportTest, LayoutNumbersAndKeyOrder) {
    const std::string text = bench::pretty(bench::to_json(sample_report()));
    EXPECT_THAT(text, StartsWith("{\n  \"meta\": {\n    \"model\": \"/ev/modeller/ggml-küçük.bin\",\n    \"opts\": {\n"
                                 "      \"threads\": 6,\n      \"flash_attn\": true,\n      \"audio_ctx\": -3,\n"
                                 "      \"temperature_inc\": 0.2,\n"));
    EXPECT_THAT(text, HasSubstr("\"seed\": 18446744073709551615,"));
    EXPECT_THAT(text, HasSubstr("\"failed_ids\": [],"));
    EXPECT_THAT(text, HasSubstr("\"failure\": \"Şu \\\"alıntı\\\"\\n ve \\\\ ters bölü\","));
    // Doubles get the shortest digits that read back to the same value, so one third ends after
    // sixteen threes and 0.1 stays 0.1.
    EXPECT_THAT(text, HasSubstr("\"wer\": 0.3333333333333333,"));
    EXPECT_THAT(text, HasSubstr("\"rtf\": 0.1,"));
    EXPECT_THAT(text, HasSubstr("\"release_to_transcript_ms\": null,"));
    EXPECT_THAT(text, HasSubstr("\"available_per_bucket\": [\n      1,\n      1,\n      0,\n      0\n    ],"));
    // The text itself ends without a line feed; publish_report adds one when it writes the file.
    EXPECT_FALSE(text.ends_with('\n'));
    // Buckets in ascending byte order of their names.
    const std::regex bucket_keys("\"(20–60s|5–20s|>60s|≤5s)\": \\{");
    std::vector<std::string> order;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), bucket_keys); it != std::sregex_iterator(); ++it)
        order.push_back((*it)[1]);
    // The order follows the first bytes: '2' is 0x32, '5' is 0x35, '>' is 0x3E and "≤" begins with
    // 0xE2. The bucket of the shortest recordings therefore comes last.
    EXPECT_THAT(order, ElementsAre("20–60s", "5–20s", ">60s", "≤5s"));
}

// JSON has no notation for NaN or infinity, so such figures become null, for a float option as for
// a double.
TEST(ReportTest, NonFiniteFiguresAreNull) {
    bench::Metrics metrics;
    metrics.stt_ms_p50 = std::numeric_limits<double>::quiet_NaN();
    metrics.rtf_p50 = std::numeric_limits<double>::infinity();
    const Json json = bench::to_json(metrics);
    EXPECT_TRUE(json["stt_ms_p50"].is_null());
    EXPECT_TRUE(json["rtf_p50"].is_null());
    bench::Meta meta;
    meta.opts.temperature_inc = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(bench::to_json(meta)["opts"]["temperature_inc"].is_null());
    // Empty metrics still write each member: the counts as 0 and the figures as null. A reader can
    // thus tell "nothing measured" from a measured zero.
    EXPECT_EQ(bench::pretty(bench::to_json(bench::Metrics{})),
              "{\n  \"n\": 0,\n  \"stt_ms_p50\": null,\n  \"stt_ms_p95\": null,\n  \"rtf_p50\": null,\n"
              "  \"wer_mean\": null,\n  \"wer_median\": null,\n  \"wer_raw_mean\": null,\n  \"wer_n\": 0,\n"
              "  \"wer_raw_n\": 0,\n  \"watermark_ref_n\": 0,\n  \"watermark_raw_ref_n\": 0,\n"
              "  \"release_ms_p50\": null,\n  \"release_ms_p95\": null\n}");
}

// Strips members that may be absent and checks what the reader puts in their place. The sample
// sets most of them to something other than the default, for instance Pause, so a default seen
// here cannot be a leftover value.
TEST(ReportTest, OlderReportsReadWithDefaults) {
    Json json = bench::to_json(sample_report());
    for (const char* key : {"streaming_sim", "streaming_profile", "short_audio_ctx", "watermark_filter_version",
                            "release_latency_basis", "failure"})
        json["meta"].erase(key);
    for (auto& row : json["rows"])
        for (const char* key : {"segments", "segments_detail", "input_samples", "covered_samples", "is_watermark_ref",
                                "is_watermark_raw_ref", "wer", "release_to_transcript_ms"})
            row.erase(key);
    for (const char* key : {"watermark_ref_n", "watermark_raw_ref_n", "release_ms_p50", "release_ms_p95"})
        json["summary"].erase(key);
    // The smallest metrics object used here holds only the three counts. The name "x" is no real
    // bucket, which shows that the reader takes the keys as they come. The result equals default
    // metrics.
    json["summary"]["per_bucket"] = Json::parse(R"({"x": {"n": 0, "wer_n": 0, "wer_raw_n": 0}})");

    auto read = bench::read_report(json.dump());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->meta.streaming_sim);
    EXPECT_EQ(read->meta.streaming_profile, audio::segmenter::StreamingProfile::Context);
    EXPECT_FALSE(read->meta.short_audio_ctx);
    EXPECT_EQ(read->meta.watermark_filter_version, 0u);
    EXPECT_EQ(read->meta.release_latency_basis, "");
    EXPECT_EQ(read->meta.failure, std::nullopt);
    for (const auto& row : read->rows) {
        EXPECT_EQ(row.segments, 0u);
        EXPECT_TRUE(row.segments_detail.empty());
        EXPECT_EQ(row.input_samples, 0u);
        EXPECT_EQ(row.covered_samples, 0u);
        EXPECT_FALSE(row.is_watermark_ref);
        EXPECT_FALSE(row.is_watermark_raw_ref);
        // A row without wer reads as having none, whereas metrics without wer_n are refused in the
        // next test: figures may be absent, but that count may not.
        EXPECT_EQ(row.wer, std::nullopt);
        EXPECT_EQ(row.release_to_transcript_ms, std::nullopt);
    }
    EXPECT_EQ(read->summary.overall.watermark_ref_n, 0u);
    EXPECT_EQ(read->summary.overall.release_ms_p50, std::nullopt);
    EXPECT_EQ(read->summary.per_bucket.at("x"), bench::Metrics{});
}

// Each case damages one place of a good report and names a part of the expected error text, so the
// reader must fail for the intended reason and not merely fail.
TEST(ReportTest, ReaderRefusals) {
    const Json good = bench::to_json(sample_report());
    const std::string text = good.dump();
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // a part of the error text
    };
    // Every call edits a fresh copy, so the cases do not affect one another.
    auto edited = [&](auto edit) {
        Json json = good;
        edit(json);
        return json.dump();
    };
    // A Json object cannot hold the same key twice, so the repeated member has to be made in the
    // text. The search relies on dump() writing no spaces, which makes the replaced part exactly
    // 11 bytes long.
    std::string duplicate = text;
    duplicate.replace(duplicate.find("\"lang\":\"tr\""), 11, "\"lang\":\"tr\",\"lang\":\"en\"");
    // An absent member with a default is accepted, but an explicit null in its place is not: see
    // "segments null" and "null default". The filter version is tested with 4294967296, which is
    // 2^32 and so the first value that does not fit in 32 bits.
    for (const auto& c : std::vector<Case>{
             {"duplicate member", duplicate, "duplicate field `lang`"},
             {"missing wer_n", edited([](Json& j) { j["summary"]["per_bucket"]["≤5s"].erase("wer_n"); }),
              "missing field `wer_n`"},
             {"missing meta", edited([](Json& j) { j.erase("meta"); }), "missing field `meta`"},
             {"missing model", edited([](Json& j) { j["meta"].erase("model"); }), "missing field `model`"},
             {"missing machine", edited([](Json& j) { j["meta"].erase("machine"); }), "missing field `machine`"},
             {"segments null", edited([](Json& j) { j["rows"][0]["segments"] = nullptr; }), "expected u64"},
             {"meta not an object", edited([](Json& j) { j["meta"] = "x"; }), "expected struct Meta"},
             {"row not an object", edited([](Json& j) { j["rows"][0] = 5; }), "expected struct Row"},
             {"metrics not an object", edited([](Json& j) { j["summary"]["per_bucket"]["x"] = true; }),
              "expected struct Metrics"},
             {"summary not an object", edited([](Json& j) { j["summary"] = Json::array(); }),
              "expected struct Summary"},
             {"document not an object", "[]", "expected struct Report"},
             {"three buckets", edited([](Json& j) { j["meta"]["available_per_bucket"].erase(3); }), "length"},
             {"negative count", edited([](Json& j) { j["meta"]["n"] = -1; }), "expected u64"},
             {"fractional count", edited([](Json& j) { j["meta"]["eligible"] = 1.5; }), "expected u64"},
             {"filter version above u32",
              edited([](Json& j) { j["meta"]["watermark_filter_version"] = 4294967296ull; }), "expected u32"},
             {"unknown profile", edited([](Json& j) { j["meta"]["streaming_profile"] = "fast"; }), "fast"},
             {"null default", edited([](Json& j) { j["meta"]["streaming_sim"] = nullptr; }), "expected a boolean"},
             {"rtf null", edited([](Json& j) { j["rows"][0]["rtf"] = nullptr; }), "expected f64"},
             {"id number", edited([](Json& j) { j["rows"][0]["id"] = 7; }), "expected a string"},
             {"bad detail", edited([](Json& j) { j["rows"][0]["segments_detail"][0].erase("stt_ms"); }),
              "missing field `stt_ms`"},
             {"trailing text", text + " x", "parse error"},
         }) {
        auto read = bench::read_report(c.text);
        ASSERT_FALSE(read) << c.name;
        EXPECT_THAT(read.error().chain(), HasSubstr(c.message)) << c.name;
    }
}

// The times the format gives 128 bits take every integer from 0 to 2^128 - 1 and are written
// back digit for digit; 64-bit members still stop at 2^64 - 1.
TEST(ReportTest, WideTimesReadAndWriteEveryIntegerUpTo128Bits) {
    // Each wide member gets its own six-digit marker, so replacing the marker in the text changes
    // that member alone. The summary still holds the figures of the old times; nothing here
    // recomputes it.
    bench::Report report = sample_report();
    report.meta.warmup_ms = 900001;
    report.rows[0].stt_ms = 900002;
    report.rows[0].release_to_transcript_ms = 900003;
    report.rows[0].segments_detail[0].queue_wait_ms = 900004;
    report.rows[0].segments_detail[0].stt_ms = 900005;
    report.rows[1].stt_ms = 900006;
    const std::string text = bench::pretty(bench::to_json(report));
    using Field = std::function<util::u128(const bench::Report&)>;
    // Pairs each marker with the way to fetch the same member after reading, so that a value
    // landing in the wrong member is noticed.
    const std::vector<std::pair<std::string, Field>> members = {
        {"900001", [](const bench::Report& r) { return r.meta.warmup_ms; }},
        {"900002", [](const bench::Report& r) { return r.rows[0].stt_ms; }},
        {"900003", [](const bench::Report& r) { return *r.rows[0].release_to_transcript_ms; }},
        {"900004", [](const bench::Report& r) { return r.rows[0].segments_detail[0].queue_wait_ms; }},
        {"900005", [](const bench::Report& r) { return r.rows[0].segments_detail[0].stt_ms; }},
    };
    // All 128 bits set, that is 2^128 - 1, the long literal ending in 455 below.
    const util::u128 max = ~util::u128(0);
    struct Case {
        std::string literal;
        std::optional<util::u128> read;  // none: refused
    };
    // The values sit on both sides of the two limits: 2^64 - 1 and 2^64 are both read, 2^128 - 1
    // is read and 2^128 is refused. "1e3" is refused although its value is whole, because only
    // plain integer digits count as an integer.
    const std::vector<Case> cases = {
        {"0", 0},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", util::u128(1) << 64},
        {"340282366920938463463374607431768211455", max},
        {"340282366920938463463374607431768211456", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [marker, field] : members) {
        for (const Case& c : cases) {
            SCOPED_TRACE(marker + " = " + c.literal);
            std::string edited = text;
            edited.replace(edited.find(marker), marker.size(), c.literal);
            auto read = bench::read_report(edited);
            if (!c.read) {
                ASSERT_FALSE(read);
                // The error has to mention the 128-bit type, which tells this refusal from that of
                // a 64-bit member.
                EXPECT_THAT(read.error().chain(), HasSubstr("128"));
                continue;
            }
            ASSERT_TRUE(read) << read.error().chain();
            EXPECT_TRUE(field(*read) == *c.read);
            // Writing the report again must give the edited text byte for byte, so the digits
            // cannot have passed through a floating-point number.
            EXPECT_EQ(bench::pretty(bench::to_json(*read)), edited);
        }
    }
    // The counterpart for a 64-bit member: the seed goes from 2^64 - 1 to 2^64, one step too far.
    // Both literals have 20 digits, and the sample seed is the first place where the searched one
    // occurs.
    std::string seed = text;
    seed.replace(seed.find("18446744073709551615"), 20, "18446744073709551616");
    auto read = bench::read_report(seed);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().chain(), HasSubstr("`seed`: invalid value: integer `18446744073709551616`, expected u64"));
}

// The expected values are fixed. Fingerprints stored in reports can only be compared while the
// same input gives the same digits, so a change that alters them breaks comparison with earlier
// reports.
TEST(FingerprintTest, SipHash13WithZeroKey) {
    struct Case {
        std::string bytes;
        std::string hex;
    };
    // SipHash works on blocks of 8 bytes, and the inputs cover a part of a block (3 bytes),
    // exactly one block (8) and two blocks with a rest (20). The last string needs its explicit
    // length because its first byte is zero and would otherwise end it.
    for (const auto& c : std::vector<Case>{
             {"abc", "c03bc3a0042630f2"},
             {"aaaaaaaa", "c501b12e18428c92"},
             {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13", 20),
              "639e355ae68c0100"},
         }) {
        bench::Fingerprint print;
        print.bytes(c.bytes);
        EXPECT_EQ(print.hex(), c.hex);
    }
    // Text and count go into one running hash, so the result depends on both and on their order.
    bench::Fingerprint text_and_count;
    text_and_count.text("çağ");
    text_and_count.count(3);
    EXPECT_EQ(text_and_count.hex(), "9e240c968f6a1df7");
}

// Apart from the operating system the values differ from one computer to the next, so only the set
// of keys, their order and some types are checked. The memory size is a string, while the core and
// process counts are unsigned numbers.
TEST(MachineTest, DescribesThisComputerWithSortedKeys) {
    const Json machine = bench::machine();
    std::vector<std::string> keys;
    for (const auto& [key, value] : machine.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("arch", "build_tool_processes", "chip", "compiler_processes", "loadavg",
                                  "logical_cores", "ollama_processes", "orlo_rudur_processes", "os", "ram_bytes"));
    EXPECT_EQ(machine["os"], "linux");
    EXPECT_TRUE(machine["arch"].is_string());
    EXPECT_TRUE(machine["ram_bytes"].is_string());
    EXPECT_TRUE(machine["logical_cores"].is_number_unsigned());
    EXPECT_TRUE(machine["ollama_processes"].is_number_unsigned());
}

TEST(MachineTest, ProcessCountsMatchTheProgramName) {
    // Lines are compared by the last part of the path, without surrounding spaces and with case
    // respected. "ollama" is found twice, with and without a path; "ollama-runner" and "Ollama" do
    // not count. This local name hides the listing() helper used further down.
    const std::string listing = "  /usr/bin/ollama\nollama\nollama-runner\n/opt/x/orlo-voice \nOllama\n\n ninja\n";
    EXPECT_EQ(bench::count_processes(listing, "ollama"), 2u);
    EXPECT_EQ(bench::count_processes(listing, "orlo-voice"), 1u);
    EXPECT_EQ(bench::count_processes(listing, "ninja"), 1u);
    EXPECT_EQ(bench::count_processes("", "ollama"), 0u);
}

// A program that exits with an error and one that cannot be started both give no value, so callers
// need not tell them apart. White space is removed at both ends, while the letters beyond ASCII
// stay whole.
TEST(MachineTest, CommandOutputIsTrimmedOrNone) {
    EXPECT_EQ(bench::command_output("printf", "%s", "  çıktı \n"), "çıktı");
    EXPECT_EQ(bench::command_output("sh", "-c", "exit 3"), std::nullopt);
    EXPECT_EQ(bench::command_output("/yok/boyle-bir-program", "a", "b"), std::nullopt);
}

TEST(SelectedIdsTest, TheSampleOfAnEarlierReport) {
    test_support::TempDir dir;
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> ids;
        std::string message;
    };
    // Ids are returned exactly as written: " b " keeps its spaces, although an id of spaces alone
    // counts as empty. A missing member, a missing meta and a document that is no object share one
    // message. A single repeated id refuses the whole list, here the second "a".
    for (const auto& c : std::vector<Case>{
             {R"({"meta": {"selected_ids": [" b ", "a"]}})", std::vector<std::string>{" b ", "a"}, ""},
             {R"({"meta": {"n": 1}})", std::nullopt, "meta.selected_ids yok"},
             {R"({"rows": []})", std::nullopt, "meta.selected_ids yok"},
             {R"([1])", std::nullopt, "meta.selected_ids yok"},
             {R"({"meta": {"selected_ids": []}})", std::nullopt, "Örnek kimlikleri boş veya tekrarlı"},
             {R"({"meta": {"selected_ids": ["a", "  "]}})", std::nullopt, "Örnek kimlikleri boş veya tekrarlı"},
             {R"({"meta": {"selected_ids": ["a", "b", "a"]}})", std::nullopt, "Örnek kimlikleri boş veya tekrarlı"},
             {R"({"meta": {"selected_ids": "a"}})", std::nullopt, "expected a sequence"},
             {R"({"meta": {"selected_ids": ["a", 2]}})", std::nullopt, "expected a string"},
             {R"({"meta": )", std::nullopt, "parse error"},
         }) {
        const auto path = dir / "report.json";
        // All cases reuse one path, so the old contents must be cut off before a shorter text is
        // written.
        std::ofstream(path, std::ios::trunc) << c.text;
        auto ids = bench::selected_ids_from(path);
        if (c.ids) {
            ASSERT_TRUE(ids) << c.text << ": " << ids.error().message();
            EXPECT_EQ(*ids, *c.ids);
        } else {
            ASSERT_FALSE(ids) << c.text;
            EXPECT_THAT(ids.error().message(), HasSubstr(c.message)) << c.text;
        }
    }
    // A file that does not exist is reported as an error as well, not as an empty sample.
    EXPECT_FALSE(bench::selected_ids_from(dir / "yok.json"));
}

TEST(PublishTest, ReportsOfTheSameMinuteKeepTheirOwnFiles) {
    test_support::TempDir dir;
    // Without an out path the report goes to "tmp" below the working directory, so the test moves
    // into its own directory first. Being declared after dir, this object is also destroyed before
    // it.
    ScopedCwd cwd(dir.path());
    std::vector<std::filesystem::path> written;
    for (const char* text : {"{\"a\": 1}", "{\"a\": 2}", "{\"a\": 3}"}) {
        // With no path given, the file name is made of the prefix "bench" and a stamp that is only
        // exact to the minute, so three quick calls normally ask for the same name.
        auto path = bench::publish_report({std::nullopt, "bench"}, text);
        ASSERT_TRUE(path) << path.error().message();
        written.push_back(*path);
    }
    // A run that crosses a minute boundary may start a new stamp; the three files all stay.
    EXPECT_EQ(listing(dir / "tmp").size(), 3u);
    // The text is followed by one line feed. The first file still holds its own text after the
    // later calls, so none of them wrote over it.
    EXPECT_EQ(test_support::read_file(written[0]), "{\"a\": 1}\n");
    EXPECT_EQ(test_support::read_file(written[2]), "{\"a\": 3}\n");
    EXPECT_TRUE(std::regex_match(written[0].string(), std::regex(R"(tmp/bench_\d{8}-\d{4}\.json)"))) << written[0];
    // The first 23 characters are "tmp/bench_" (10), the date (8), a hyphen and the time (4). If
    // they agree, both reports fell into the same minute and the second must carry "-2". Otherwise
    // it has a stamp of its own and there is nothing to check.
    if (written[1].string().substr(0, 23) == written[0].string().substr(0, 23)) {
        EXPECT_TRUE(std::regex_match(written[1].string(), std::regex(R"(tmp/bench_\d{8}-\d{4}-2\.json)")))
            << written[1];
    }
}

TEST(PublishTest, AnOutPathIsNeverReplaced) {
    test_support::TempDir dir;
    // The directory "reports" does not exist yet; publishing creates it.
    const auto out = dir / "reports" / "a.json";
    auto first = bench::publish_report({out, "bench"}, "{}");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, out);
    EXPECT_EQ(test_support::read_file(out), "{}\n");

    // Unlike a generated name, a path the user chose gets no number when it is taken. The call
    // fails, the error names the path and the system's reason, and the first report keeps its
    // contents.
    auto second = bench::publish_report({out, "bench"}, "{\"yeni\": true}");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(),
              "Çıktı oluşturulamadı: " + out.string() + " (mevcutsa farklı --out kullan): File exists");
    EXPECT_EQ(test_support::read_file(out), "{}\n");
    EXPECT_THAT(listing(dir / "reports"), ElementsAre("a.json"));  // no temporary file left behind

    // A regular file stands where the parent directory would have to be, so the directory cannot
    // be made. That too must come back as an error result.
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(bench::publish_report({dir / "file" / "b.json", "bench"}, "{}"));
}

}  // namespace
