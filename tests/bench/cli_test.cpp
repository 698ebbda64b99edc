// The benchmark command line: option parsing with its messages, and "--compare" run as the
// real program on fixture reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/bench.hpp"
#include "bench/compare.hpp"
#include "bench/report.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"

namespace {

using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// The macro must expand to a string literal, because it is joined to the program name at compile
// time.
const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

// Gives each test a HOME of its own in a temporary folder. Parsing fails without HOME, and the
// user's real one must not influence the results.
class ArgsTest : public testing::Test {
protected:
    util::Result<bench::Args> parse(Strings tail, const std::string& mode = "--bench") {
        // The parser receives a whole command line: the program name first, the mode second, and
        // the tested words after them.
        Strings args{"orlo-voice", mode};
        args.insert(args.end(), tail.begin(), tail.end());
        return bench::parse_args(args);
    }

    test_support::TempDir home_;
    // Members are initialised in the order they are declared, so home_ has to stay above this
    // line, which reads its path.
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
};

TEST_F(ArgsTest, DefaultsOfEachMode) {
    auto stt = parse({});
    ASSERT_TRUE(stt) << stt.error().message();
    EXPECT_EQ(stt->mode, bench::Mode::Stt);
    EXPECT_EQ(stt->n, 30u);
    EXPECT_EQ(stt->seed, 0u);
    EXPECT_EQ(stt->timeout_secs, 30u);
    EXPECT_EQ(stt->stt.threads, bench::default_threads());
    // The default depends on the machine, so besides matching default_threads() it is only held to
    // the range 1 to 8.
    EXPECT_LE(*stt->stt.threads, 8);
    EXPECT_GE(*stt->stt.threads, 1);
    EXPECT_EQ(stt->stt.temperature_inc, 0.2f);
    EXPECT_TRUE(stt->stt.no_context);
    EXPECT_FALSE(stt->stt.flash_attn);
    EXPECT_EQ(stt->streaming_profile, audio::segmenter::StreamingProfile::Context);

    auto enhance = parse({}, "--bench-enhance");
    ASSERT_TRUE(enhance);
    EXPECT_EQ(enhance->mode, bench::Mode::Enhance);
    // The two modes differ in their default count, 5 here against 30 for "--bench", while the
    // timeout is the same.
    EXPECT_EQ(enhance->n, 5u);
    EXPECT_EQ(enhance->timeout_secs, 30u);
}

TEST_F(ArgsTest, AcceptedCommandLines) {
    auto a = parse({"10", "--seed", "7"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->n, 10u);
    EXPECT_EQ(a->seed, 7u);

    // The count is optional. When the first word is an option, the default of 30 stays.
    auto b = parse({"--seed", "7"});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->n, 30u);

    // One long line covers the lenient side of the parser. Numbers may carry a plus sign, 1500 is
    // the highest audio-ctx allowed, and four of the options stand alone without a value. A value
    // may start with a single dash, as "-m.bin" does, or be empty, as for "--out".
    auto c = parse({"+12",
                    "--threads",
                    "64",
                    "--audio-ctx",
                    "1500",
                    "--audio-ctx-short",
                    "--temp-inc",
                    "-0",
                    "--lang",
                    "auto",
                    "--streaming-sim",
                    "--streaming-profile",
                    "pause",
                    "--flash-attn",
                    "--short-clip-prompt",
                    "--model",
                    "-m.bin",
                    "--seed",
                    "1",
                    "--seed",
                    "+2",
                    "--out",
                    ""});
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->n, 12u);
    EXPECT_EQ(c->stt.threads, 64);
    EXPECT_EQ(c->stt.audio_ctx, 1500);
    EXPECT_TRUE(c->audio_ctx_short);
    // "-0" parses to negative zero, which compares equal to 0.0f and so does not count as
    // negative.
    EXPECT_EQ(c->stt.temperature_inc, 0.0f);
    EXPECT_EQ(c->lang, "auto");
    EXPECT_TRUE(c->streaming_sim);
    EXPECT_EQ(c->streaming_profile, audio::segmenter::StreamingProfile::Pause);
    EXPECT_TRUE(c->stt.flash_attn);
    EXPECT_TRUE(c->stt.short_clip_prompt);
    EXPECT_EQ(c->model, "-m.bin");
    EXPECT_EQ(c->seed, 2u);  // a repeated option replaces the earlier value
    EXPECT_EQ(c->out, "");

    // These options belong to "--bench-enhance"; the first two are refused under "--bench" in the
    // next test. 300 is the highest timeout accepted.
    auto d = parse({"--timeout", "300", "--enhance-model", "qwen3", "--ids-from", "r.json"}, "--bench-enhance");
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->timeout_secs, 300u);
    EXPECT_EQ(d->enhance_model, "qwen3");
    EXPECT_EQ(d->ids_from, "r.json");

    // Naming the default profile is accepted without "--streaming-sim", whereas "pause" and "long"
    // require it.
    EXPECT_TRUE(parse({"--streaming-profile", "context"}));
    EXPECT_TRUE(parse({"--temp-inc", "0"}));
    EXPECT_TRUE(parse({"--temp-inc", "1e-3"}));
}

TEST_F(ArgsTest, RefusedCommandLines) {
    struct Case {
        Strings tail;
        std::string mode;
        // The expected text is the whole chain: the outer message names the argument, and the part
        // after the colon, where there is one, gives the cause.
        std::string chain;
    };
    const std::string stt = "--bench", enhance = "--bench-enhance";
    // The cases fix the order of the checks as well as the texts. An option with nothing after it
    // is reported as lacking a value before its name is looked up, so "--bilinmeyen" alone and
    // "--bilinmeyen x" give different errors, and the same happens to an option of the other mode.
    // A second plain word, as in "5 fazla", is treated as an option too. The large numbers sit one
    // past a limit: 2^64 for the count, and 2^31 and -2^31 - 1 for threads. "1e999" is refused as
    // not finite, not as malformed.
    for (const auto& c : std::vector<Case>{
             {{"-3"}, stt, "N pozitif tamsayı olmalı: metinde geçersiz rakam var"},
             {{"-"}, stt, "N pozitif tamsayı olmalı: metinde geçersiz rakam var"},
             {{""}, stt, "N pozitif tamsayı olmalı: boş metinden tamsayı okunamaz"},
             {{"18446744073709551616"}, stt, "N pozitif tamsayı olmalı: sayı hedef türe sığmayacak kadar büyük"},
             {{"1_0"}, stt, "N pozitif tamsayı olmalı: metinde geçersiz rakam var"},
             {{"0"}, stt, "N sıfır olamaz"},
             {{"--seed"}, stt, "--seed: değer eksik"},
             {{"--seed", "--lang", "tr"}, stt, "--seed: değer eksik"},
             {{"--bilinmeyen"}, stt, "--bilinmeyen: değer eksik"},
             {{"--bilinmeyen", "x"}, stt, "Geçersiz bayrak/değer: --bilinmeyen"},
             {{"5", "fazla"}, stt, "fazla: değer eksik"},
             {{"--flash-attn"}, enhance, "--flash-attn: değer eksik"},
             {{"--flash-attn", "x"}, enhance, "Geçersiz bayrak/değer: --flash-attn"},
             {{"--timeout", "20"}, stt, "Geçersiz bayrak/değer: --timeout"},
             {{"--enhance-model", "q"}, stt, "Geçersiz bayrak/değer: --enhance-model"},
             {{"--model", "m.bin"}, enhance, "Geçersiz bayrak/değer: --model"},
             {{"--lang", "en"}, stt, "Geçersiz bayrak/değer: --lang"},
             {{"--lang", "TR"}, stt, "Geçersiz bayrak/değer: --lang"},
             {{"--seed", "x"}, stt, "seed tamsayı olmalı: metinde geçersiz rakam var"},
             {{"--seed", "-1"}, stt, "seed tamsayı olmalı: metinde geçersiz rakam var"},
             {{"--seed", ""}, stt, "seed tamsayı olmalı: boş metinden tamsayı okunamaz"},
             {{"--timeout", "1.5"}, enhance, "timeout saniye olarak tamsayı olmalı: metinde geçersiz rakam var"},
             {{"--timeout", "0"}, enhance, "timeout 1–300 saniye olmalı"},
             {{"--timeout", "301"}, enhance, "timeout 1–300 saniye olmalı"},
             {{"--threads", "0"}, stt, "threads pozitif olmalı"},
             {{"--threads", "2147483648"}, stt, "threads tamsayı olmalı: sayı hedef türe sığmayacak kadar büyük"},
             {{"--threads", "-2147483649"}, stt, "threads tamsayı olmalı: sayı hedef türe sığmayacak kadar küçük"},
             {{"--audio-ctx", "abc"}, stt, "audio-ctx tamsayı olmalı: metinde geçersiz rakam var"},
             {{"--audio-ctx", "0"}, stt, "audio-ctx 1–1500 arasında olmalı"},
             {{"--audio-ctx", "1501"}, stt, "audio-ctx 1–1500 arasında olmalı"},
             {{"--audio-ctx", "-5"}, stt, "audio-ctx 1–1500 arasında olmalı"},
             {{"--audio-ctx-short"}, stt, "--audio-ctx-short için --audio-ctx değeri gerekli"},
             {{"--temp-inc", "-0.1"}, stt, "temp-inc sonlu ve negatif olmayan sayı olmalı"},
             {{"--temp-inc", "inf"}, stt, "temp-inc sonlu ve negatif olmayan sayı olmalı"},
             {{"--temp-inc", "NaN"}, stt, "temp-inc sonlu ve negatif olmayan sayı olmalı"},
             {{"--temp-inc", "1e999"}, stt, "temp-inc sonlu ve negatif olmayan sayı olmalı"},
             {{"--temp-inc", "abc"}, stt, "temp-inc sayı olmalı: geçersiz ondalık sayı"},
             {{"--temp-inc", "0x1p3"}, stt, "temp-inc sayı olmalı: geçersiz ondalık sayı"},
             {{"--temp-inc", ""}, stt, "temp-inc sayı olmalı: boş metinden sayı okunamaz"},
             {{"--streaming-profile", "hızlı"}, stt, "Profil legacy, long, context veya pause olmalı"},
             {{"--streaming-profile", "pause"}, stt, "Profil için --streaming-sim gerekli"},
             // Only the first failing check is reported.
             {{"0", "--streaming-profile", "long"}, stt, "Profil için --streaming-sim gerekli"},
         }) {
        // The last case breaks two rules, a zero count and a profile without "--streaming-sim".
        // The profile message is expected, so that check has to run before the one for zero.
        auto parsed = parse(c.tail, c.mode);
        ASSERT_FALSE(parsed) << testing::PrintToString(c.tail);
        EXPECT_EQ(parsed.error().chain(), c.chain) << testing::PrintToString(c.tail);
    }
}

TEST_F(ArgsTest, OutMustNotExistAndHomeMustBeSet) {
    // The temporary stream is destroyed at the end of the statement, so the file exists and is
    // closed before the parser looks for it.
    std::ofstream(home_ / "var.json") << "{}";
    auto taken = parse({"--out", (home_ / "var.json").string()});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "--out zaten var; yeni bir dosya adı kullan");
    EXPECT_TRUE(parse({"--out", (home_ / "yeni.json").string()}));

    // Takes HOME away for the rest of the test, on top of the fixture's own setting. Even a
    // command line without options must then fail.
    test_support::ScopedEnv no_home("HOME", std::nullopt);
    auto homeless = parse({});
    ASSERT_FALSE(homeless);
    EXPECT_EQ(homeless.error().message(), "HOME bulunamadı");
}

TEST(TableCellTest, WidthsCountCharacters) {
    // "≤5s" is 3 characters but 5 bytes in UTF-8. Padding to 6 must add 3 spaces; counting bytes
    // would add only 1 and shift the table columns.
    EXPECT_EQ(bench::pad_right("≤5s", 6), "≤5s   ");
    EXPECT_EQ(bench::pad_left("—", 4), "   —");
    // Text wider than the column is kept whole, since a cut number would be a wrong number.
    EXPECT_EQ(bench::pad_left("12345", 3), "12345");
    EXPECT_EQ(bench::figure(std::nullopt), "—");
    EXPECT_EQ(bench::figure(2.0), "2.000");
    // The double nearest to 0.0005 lies slightly above it, so three decimals round up to 0.001.
    EXPECT_EQ(bench::figure(0.0005), "0.001");
}

// ---- "--compare" run as the program

bench::Row row(const std::string& id, std::int64_t duration_ms, std::uint64_t stt_ms, std::optional<double> wer,
               std::optional<std::uint64_t> release) {
    bench::Row row;
    row.id = id;
    row.duration_ms = duration_ms;
    row.stt_ms = stt_ms;
    // Processing time divided by recording length: 300 ms for 3,000 ms gives 0.1. The duration
    // must not be zero.
    row.rtf = static_cast<double>(stt_ms) / static_cast<double>(duration_ms);
    row.wer = wer;
    // The raw figure is shifted by 0.5 so that the two WER lines of the table cannot be mixed up
    // unnoticed: 0.25 gives 0.75. A row without a WER has no raw one either.
    row.wer_raw = wer ? std::optional(*wer + 0.5) : std::nullopt;
    row.release_to_transcript_ms = release;
    return row;
}

bench::Report report(std::vector<bench::Row> rows, std::string status = "complete", std::uint32_t filter = 1) {
    bench::Report report;
    report.meta.status = std::move(status);
    report.meta.lang = "tr";
    // Language and fingerprints are the same in every report built here, so on their own they
    // never cause the warning about mismatched samples.
    report.meta.dictionary_fingerprint = "d";
    report.meta.reference_fingerprint = "r";
    report.meta.watermark_filter_version = filter;
    report.meta.machine = util::Json::object();
    report.rows = std::move(rows);
    report.summary.overall = bench::Metrics::of(report.rows);
    // The buckets get their names but no figures. The tables expected below still show bucket
    // values, which shows that the program works them out from the rows and not from this summary.
    for (auto name : bench::BUCKET_NAMES) report.summary.per_bucket[std::string(name)] = {};
    return report;
}

// Saves reports to a temporary folder and runs the built program on them, so exit status, output
// and error stream are checked together.
class CompareTest : public testing::Test {
protected:
    std::string save(const std::string& name, const bench::Report& report) {
        const auto path = dir_ / name;
        // The stream is closed at the end of this statement, so the program started later finds
        // the complete file.
        std::ofstream(path) << bench::pretty(bench::to_json(report)) << '\n';
        return path.string();
    }
    test_support::ProgramResult compare(const Strings& paths, bool with_home = true) {
        Strings argv{PROGRAM, "--compare"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        // The empty optional stands for HOME being absent, and it is replaced only when the test
        // wants one. Starting from absence keeps the HOME of the person running the tests out of
        // the program.
        std::map<std::string, std::optional<std::string>> env{{"HOME", std::nullopt}};
        if (with_home) env["HOME"] = dir_.path().string();
        return test_support::run_program(argv, env);
    }

    test_support::TempDir dir_;
};

TEST_F(CompareTest, AReportAgainstItselfShowsNoDifference) {
    // The figures can be checked by hand. STT times of 300 and 900 have a median of 600 and,
    // interpolated, a 95th percentile of 300 + 0.95 * 600 = 870. The second row has no release
    // time and uses its 900, so that median is (350 + 900) / 2 = 625. The RTFs 0.1 and 0.03 give
    // 0.065, and the WERs 0.25 and 0.5 give 37.5 %. The rows last 3 and 30 seconds, so two buckets
    // have values and the other two show dashes.
    const auto a = save("a.json", report({row("x", 3'000, 300, 0.25, 350), row("y", 30'000, 900, 0.5, std::nullopt)}));
    // Runs without HOME: comparing two report files must not need it, unlike the parsing of the
    // other modes.
    const auto result = compare({a, a}, false);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "TOPLAM: Ölçüt                    A            B       B−A (düşük iyi)\n"
              "p50 STT iş ms                 600.000      600.000          = 0.000\n"
              "p95 STT iş ms                 870.000      870.000          = 0.000\n"
              "p50 bırakış ms                625.000      625.000          = 0.000\n"
              "p50 RTF                         0.065        0.065          = 0.000\n"
              "WER % / yüzde puan             37.500       37.500          = 0.000\n"
              "raw WER % / yüzde puan         87.500       87.500          = 0.000\n"
              "watermark_ref_n: A=0 B=0\n"
              "≤5s: Ölçüt                    A            B       B−A (düşük iyi)\n"
              "p50 STT iş ms                 300.000      300.000          = 0.000\n"
              "p95 STT iş ms                 300.000      300.000          = 0.000\n"
              "p50 bırakış ms                350.000      350.000          = 0.000\n"
              "p50 RTF                         0.100        0.100          = 0.000\n"
              "WER % / yüzde puan             25.000       25.000          = 0.000\n"
              "raw WER % / yüzde puan         75.000       75.000          = 0.000\n"
              "watermark_ref_n: A=0 B=0\n"
              "5–20s: Ölçüt                    A            B       B−A (düşük iyi)\n"
              "p50 STT iş ms                       —            —                —\n"
              "p95 STT iş ms                       —            —                —\n"
              "p50 bırakış ms                      —            —                —\n"
              "p50 RTF                             —            —                —\n"
              "WER % / yüzde puan                  —            —                —\n"
              "raw WER % / yüzde puan              —            —                —\n"
              "watermark_ref_n: A=0 B=0\n"
              "20–60s: Ölçüt                    A            B       B−A (düşük iyi)\n"
              "p50 STT iş ms                 900.000      900.000          = 0.000\n"
              "p95 STT iş ms                 900.000      900.000          = 0.000\n"
              "p50 bırakış ms                900.000      900.000          = 0.000\n"
              "p50 RTF                         0.030        0.030          = 0.000\n"
              "WER % / yüzde puan             50.000       50.000          = 0.000\n"
              "raw WER % / yüzde puan        100.000      100.000          = 0.000\n"
              "watermark_ref_n: A=0 B=0\n"
              ">60s: Ölçüt                    A            B       B−A (düşük iyi)\n"
              "p50 STT iş ms                       —            —                —\n"
              "p95 STT iş ms                       —            —                —\n"
              "p50 bırakış ms                      —            —                —\n"
              "p50 RTF                             —            —                —\n"
              "WER % / yüzde puan                  —            —                —\n"
              "raw WER % / yüzde puan              —            —                —\n"
              "watermark_ref_n: A=0 B=0\n");
}

TEST_F(CompareTest, WarningsAndArrows) {
    const auto a = save("a.json", report({row("x", 3'000, 300, 0.25, std::nullopt)}, "partial", 0));
    // Against the first report this one differs in status, filter version and, by a single
    // millisecond, the recording's duration. Id, language and fingerprints are equal, yet the
    // samples must count as different.
    const auto b = save("b.json", report({row("x", 3'001, 200, 0.5, 100)}));
    const auto result = compare({a, b});
    // Warnings go to the error stream and leave the exit status at 0, so the table is still
    // printed.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "UYARI: Tamamlanmamış ölçüm: A=partial B=complete; boş alanlar karşılaştırılamaz.\n"
              "UYARI: Örnek kümesi/dil/sözlük eşleşmiyor; farklar eşleştirilmiş deney değildir.\n"
              "UYARI: Watermark dışlama sürümleri farklı; WER farkı gösterilmez. Aynı binary ile baseline koş.\n");
    EXPECT_THAT(result.out, HasSubstr("p50 STT iş ms                 300.000      200.000        ↓ 100.000\n"));
    // A has no release figure and shows its STT figure instead.
    EXPECT_THAT(result.out, HasSubstr("p50 bırakış ms                300.000      100.000        ↓ 200.000\n"));
    // Both rows have a WER, but the filter versions 0 and 1 make them incomparable, so dashes
    // replace the values as well as the difference.
    EXPECT_THAT(result.out, HasSubstr("WER % / yüzde puan                  —            —                —\n"));
    // 200 / 3001 is 0.0666, shown as 0.067. The difference is taken before rounding: 0.1 - 0.0666
    // = 0.0334, shown as 0.033.
    EXPECT_THAT(result.out, HasSubstr("p50 RTF                         0.100        0.067          ↓ 0.033\n"));

    // Swapping the files turns the arrow. The difference is printed without a sign, so the arrow
    // alone carries the direction.
    const auto worse = compare({b, a});
    EXPECT_THAT(worse.out, HasSubstr("p50 STT iş ms                 200.000      300.000        ↑ 100.000\n"));
}

TEST_F(CompareTest, UsageAndUnreadableReports) {
    const auto a = save("a.json", report({}));
    // None, one and three paths: the mode takes exactly two, and any other number gives the usage
    // line and status 1.
    for (const Strings& paths : {Strings{}, Strings{a}, Strings{a, a, a}}) {
        const auto result = compare(paths);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Bench hatası: Kullanım: --compare a.json b.json\n");
        EXPECT_EQ(result.out, "");
    }
    const auto missing = compare({a, (dir_ / "yok.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "Bench hatası: Rapor okunamadı (" + (dir_ / "yok.json").string() + "): No such file or directory\n");
    // The first report was readable, yet nothing may be printed: both files have to load before
    // the table starts.
    EXPECT_EQ(missing.out, "");

    // Valid JSON with the three top-level keys but an empty meta, so the failure comes from the
    // missing field and not from the syntax. The message must name both the file and the field.
    std::ofstream(dir_ / "bad.json") << R"({"meta": {}, "rows": [], "summary": {}})";
    const auto bad = compare({(dir_ / "bad.json").string(), a});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "Bench hatası: Rapor çözümlenemedi (" + (dir_ / "bad.json").string() + "): missing field `model`\n");
    EXPECT_EQ(bad.out, "");
}

}  // namespace
