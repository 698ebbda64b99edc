// The speech benchmark on a fixture store under a temporary HOME: as the real program (with the
// weightless test model, and with a file that is no model, which ends in the load-failed
// report), and in-process with a scripted decoder in place of the engine.

#include <sys/stat.h>

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench/bench_support.hpp"
#include "bench/modes.hpp"
#include "bench/report.hpp"
#include "support/run_program.hpp"
#include "support/test_model.hpp"

namespace {

using bench_test::FixtureHome;
using bench_test::listing;
using bench_test::tone;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Adjacent string literals are joined at compile time, so ORLO_BINARY_DIR must be defined as a
// quoted string.
const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

util::Json read_json(const std::filesystem::path& path) { return util::Json::parse(test_support::read_file(path)); }

// Two readable recordings, one whose file is gone, one too short and one hidden error entry.
void add_dictations(FixtureHome& home) {
    // Tones are given as total samples, first sounding sample and end. At 16 samples per
    // millisecond, 48,000 samples are three seconds, which matches the stored duration here.
    home.add({"a", "Bir iki üç.", "bir iki üç", 3'000, tone(48'000, 0, 48'000)});
    // The stored 25,000 ms deliberately differs from the four seconds of audio, so tests can tell
    // whether a figure comes from the entry or from the WAV. The empty optional is the raw text,
    // which leaves this row without a raw error rate.
    home.add({"b", "Dört beş", std::nullopt, 25'000, tone(64'000, 8'000, 40'000)});
    // No samples means no WAV on disk, yet the entry still counts as eligible and is reported as
    // missing.
    home.add({"gone", "yok", "yok", 4'000, {}});
    home.add({"short", "kısa", "kısa", 1'000, tone(16'000, 0, 16'000)});
    home.add({"hidden", "gizli", "gizli", 6'000, tone(32'000, 0, 32'000), true});
}

// Five recordings are requested but only two can be used: three entries are eligible, and one of
// those has lost its file. The count is therefore an upper limit, not a requirement.
TEST(SttProgramTest, RunsEndToEndWithTheTestModel) {
    FixtureHome home;
    add_dictations(home);
    const std::string model = test_support::tiny_test_model().string();
    const auto out = home.home() / "rapor.json";
    // HOME points the child process at the fixture store, so it never reads the user's own data.
    const auto result =
        test_support::run_program({PROGRAM, "--bench", "5", "--model", model, "--temp-inc", "0", "--out", out.string()},
                                  {{"HOME", home.home().string()}}, std::chrono::seconds(240));
    // Checked before parsing, so that a run that wrote nothing shows the program's error output.
    ASSERT_TRUE(std::filesystem::exists(out)) << result.err;
    const util::Json report = read_json(out);
    const util::Json& meta = report["meta"];
    EXPECT_EQ(meta["model"], model);
    EXPECT_EQ(meta["eligible"], 3);
    EXPECT_EQ(meta["missing_files"], 1);
    // Buckets follow the stored durations: a with 3,000 ms is in the first, b with 25,000 ms in
    // the third.
    EXPECT_EQ(meta["available_per_bucket"], util::Json::parse("[1, 0, 1, 0]"));
    EXPECT_EQ(meta["requested_n"], 5);
    EXPECT_EQ(meta["selected_ids"].size(), 2u);
    EXPECT_THAT(result.err, HasSubstr("JSON: " + out.string() + "\n"));
    EXPECT_THAT(result.out, HasSubstr("Kova (--bench) N   p50 STT ms        RTF      WER %\n"));
    // The weightless model decodes to empty text: every WER is 1.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(meta["status"], "complete");
    EXPECT_EQ(report["rows"].size(), 2u);
    // An empty transcript deletes every reference word, 3 / 3 for a and 2 / 2 for b, so the mean
    // is exactly 1.
    EXPECT_EQ(report["summary"]["wer_mean"], 1.0);
}

// A model that cannot be loaded ends with exit status 1 but still leaves a report. The sample
// facts are filled in, and the same failure text appears in the JSON and, after a prefix, on the
// error stream.
TEST(SttProgramTest, AFileThatIsNoModelWritesTheLoadFailedReport) {
    FixtureHome home;
    add_dictations(home);
    const std::string model = (home.home() / "ggml-base.bin").string();
    test_support::write_file(model, "bu bir model değil\n");
    const auto out = home.home() / "rapor.json";
    const auto result =
        test_support::run_program({PROGRAM, "--bench", "5", "--model", model, "--temp-inc", "0", "--out", out.string()},
                                  {{"HOME", home.home().string()}}, std::chrono::seconds(240));
    ASSERT_TRUE(std::filesystem::exists(out)) << result.err;
    const util::Json report = read_json(out);
    const util::Json& meta = report["meta"];
    const std::string failure = "Whisper modeli yüklenemedi (" + model + "): bir ggml model dosyası değil";
    EXPECT_EQ(meta["model"], model);
    EXPECT_EQ(meta["eligible"], 3);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("Bench hatası: " + failure + "\n"));
    EXPECT_EQ(meta["status"], "load_failed");
    EXPECT_EQ(meta["failure"], failure);
    EXPECT_EQ(meta["n"], 0);
    EXPECT_EQ(meta["warmup_ms"], 0);
    // A load failure is not blamed on single recordings, so this list stays empty although nothing
    // was measured.
    EXPECT_EQ(meta["failed_ids"], util::Json::array());
    EXPECT_EQ(report["rows"], util::Json::array());
    EXPECT_EQ(report["summary"]["n"], 0);
    // With no rows a figure is null in the JSON and a dash in the printed table, never 0, which
    // would read as a measurement.
    EXPECT_TRUE(report["summary"]["stt_ms_p50"].is_null());
    EXPECT_THAT(result.out, HasSubstr("TOPLAM         0            —          —          —\n"));
    EXPECT_THAT(result.out, HasSubstr("≤5s          p50=— p95=— watermark_ref_n=0\n"));
    EXPECT_THAT(result.out, HasSubstr("WER dışlanan watermark: content=0 raw=0\n"));
}

TEST(SttProgramTest, TwoRunsInOneMinuteKeepBothReports) {
    FixtureHome home;
    add_dictations(home);
    test_support::TempDir work;
    std::vector<test_support::ProgramResult> runs;
    for (int i = 0; i < 2; ++i) {
        // Without --out the report goes to tmp under the working directory, which both runs share,
        // so their names could clash. The model path does not exist, so each run ends quickly and
        // still writes its load-failed report.
        runs.push_back(test_support::run_program({PROGRAM, "--bench", "--model", "/yok/model.bin"},
                                                 {{"HOME", home.home().string()}}, std::chrono::seconds(120),
                                                 work.path().string()));
    }
    const Strings reports = listing(work / "tmp");
    ASSERT_EQ(reports.size(), 2u) << runs[0].err << runs[1].err;
    for (const auto& name : reports) {
        EXPECT_TRUE(name.starts_with("bench_")) << name;
        EXPECT_EQ(read_json(work / "tmp" / name)["meta"]["status"], "load_failed");
    }
    // The second run must find a free name by itself instead of giving up because the first one is
    // taken.
    for (const auto& run : runs) EXPECT_THAT(run.err, Not(HasSubstr("Çıktı oluşturulamadı")));
}

TEST(SttProgramTest, NoReadableRecordingWritesNoReport) {
    FixtureHome home;
    // The only entry has no WAV, so the run ends before a report or even its folder is created.
    home.add({"gone", "yok", "yok", 4'000, {}});
    test_support::TempDir work;
    const auto result = test_support::run_program({PROGRAM, "--bench"}, {{"HOME", home.home().string()}},
                                                  std::chrono::seconds(60), work.path().string());
    EXPECT_EQ(result.status, 1);
    // The whole error stream is compared, so any additional warning or progress line on this path
    // fails the test.
    EXPECT_EQ(result.err, "Bench hatası: Okunabilir WAV adayı yok\n");
    EXPECT_FALSE(std::filesystem::exists(work / "tmp"));
}

// ---- in-process, with a scripted decoder

struct Call {
    // Several tests use the clip length to recognise which recording a call belongs to.
    std::size_t samples;
    // Stored as its own string because the decoder receives only a view, which need not outlive
    // the call.
    std::string prompt;
    speech::stt::SttOptions options;
};

// Each test may fill answers_ before calling run, which parses real command-line options and calls
// the benchmark with a replaced engine. The scripted decoder logs every call in calls_ and hands
// out the answers in order. The warm-up decode takes the first one, so answers for clips start at
// the second. Neither list is cleared between runs of the same test.
class SttBenchTest : public testing::Test {
protected:
    SttBenchTest() { add_dictations(home_); }

    // Runs the benchmark with `decode` as the engine; the report is read back when written.
    util::Result<void> run(Strings options, bench::EngineLoader loader = {}) {
        Strings args{"orlo-voice", "--bench"};
        args.insert(args.end(), options.begin(), options.end());
        // Tests that give no output path write to the one that report() reads.
        if (std::ranges::find(args, "--out") == args.end()) {
            args.push_back("--out");
            args.push_back(report_path().string());
        }
        auto parsed = bench::parse_args(args);
        // Returned before capturing starts, so a rejected option leaves out_ and err_ untouched.
        if (!parsed) return std::unexpected(parsed.error());
        bench::SttSeams seams;
        // A loader passed by the test wins; an empty one selects the scripted decoder.
        seams.loader = loader ? loader : scripted_loader();
        // Takes the place of the project's tmp folder, below which --text-out must lie.
        seams.text_root = text_root_.path();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Failures come back as a value, so both captures are closed on the failing path as well.
        // GoogleTest allows only one open capture per stream, and a second run would otherwise
        // abort.
        auto result = bench::bench_stt(home_.db(), home_.data_dir(), *parsed, seams);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }

    // The returned loader and the decoder it creates hold a pointer to this fixture, so neither
    // may outlive the test. The model path is only recorded, which is why no model file is needed.
    bench::EngineLoader scripted_loader() {
        return [this](const std::filesystem::path& model, bool flash) {
            loaded_model_ = model;
            loaded_flash_ = flash;
            return util::Result<std::shared_ptr<const audio::streaming::Transcriber>>(
                std::make_shared<audio::streaming::FunctionTranscriber>(
                    [this](std::span<const float> samples, std::string_view, std::string_view prompt,
                           const speech::stt::SttOptions& options) -> util::Result<std::string> {
                        // One lock covers both the call log and the answer queue, so decodes
                        // arriving from different threads cannot mix up their order or take the
                        // same answer.
                        std::scoped_lock lock(mutex_);
                        calls_.push_back({samples.size(), std::string(prompt), options});
                        // The default transcript lacks one of the three words of recording a,
                        // giving that row an error rate of 1 / 3.
                        if (answers_.empty()) return std::string("bir üç");
                        auto answer = answers_.front();
                        answers_.erase(answers_.begin());
                        return answer;
                    }));
        };
    }

    std::filesystem::path report_path() const { return home_.home() / "rapor.json"; }
    util::Json report() const { return read_json(report_path()); }

    FixtureHome home_;
    test_support::TempDir text_root_;
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<util::Result<std::string>> answers_;
    std::filesystem::path loaded_model_;
    bool loaded_flash_ = false;
    std::string out_, err_;
};

TEST_F(SttBenchTest, BatchRowsAndReport) {
    ASSERT_TRUE(run({"--flash-attn", "--seed", "3"}));
    // Without --model the path falls back to the base model in the data folder.
    EXPECT_EQ(loaded_model_, home_.data_dir() / "models" / "ggml-base.bin");
    EXPECT_TRUE(loaded_flash_);
    const util::Json json = report();
    const util::Json& meta = json["meta"];
    EXPECT_EQ(meta["status"], "complete");
    EXPECT_EQ(meta["n"], 2);
    EXPECT_EQ(meta["seed"], 3);
    EXPECT_EQ(meta["lang"], "tr");
    EXPECT_EQ(meta["watermark_filter_version"], 1);
    EXPECT_EQ(meta["normalization"], "tr_lower; alphabetic tokens; apostrophe suffix separate; empty reference=null");
    EXPECT_EQ(meta["opts"]["flash_attn"], true);
    EXPECT_EQ(meta["dictionary_terms"], home_.db().list_dictionary()->size());
    EXPECT_EQ(meta["dictionary_fingerprint"].get<std::string>().size(), 16u);
    EXPECT_NE(meta["warmup_ms"], nullptr);
    // One warm-up decode on the first clip, then one decode per clip.
    EXPECT_EQ(calls_.size(), 3u);

    // The rows come in the order the seed drew them, so they are looked up by id instead of by
    // position.
    std::map<std::string, util::Json> rows;
    for (const auto& row : json["rows"]) rows[row["id"]] = row;
    ASSERT_EQ(rows.size(), 2u);
    const util::Json& a = rows["a"];
    EXPECT_EQ(a["wer"], 1.0 / 3);
    EXPECT_EQ(a["wer_raw"], 1.0 / 3);
    // This counts the reference words, whereas the count in segments_detail is that of the decoded
    // text "bir üç", which is 2.
    EXPECT_EQ(a["words"], 3);
    EXPECT_EQ(a["wav_duration_ms"], 3000);
    EXPECT_EQ(a["trimmed_ms"], 3000);
    EXPECT_EQ(a["segments"], 1);
    EXPECT_EQ(a["input_samples"], 48000);
    EXPECT_EQ(a["covered_samples"], 48000);
    // Batch mode decodes the finished recording, so there is no separate wait after release and
    // the plain decode time is used.
    EXPECT_EQ(a["release_to_transcript_ms"], a["stt_ms"]);
    EXPECT_EQ(a["segments_detail"][0]["words"], 2);
    const util::Json& b = rows["b"];
    // Without a raw text there is nothing to score: the rate is null and the watermark flag stays
    // false.
    EXPECT_TRUE(b["wer_raw"].is_null());
    EXPECT_EQ(b["is_watermark_raw_ref"], false);
    // Tone from 8,000 to 40,000: 0.1 s of margin kept on each side.
    EXPECT_EQ(b["trimmed_ms"], (40'000 + 1'600 - (8'000 - 1'600)) / 16);
    EXPECT_EQ(b["segments_detail"][0]["trim_start_samples"], 6'400);
    EXPECT_EQ(b["segments_detail"][0]["decoded_samples"], 35'200);
    // The three parts must add up to the whole clip: 6,400 cut at the front, 35,200 decoded and
    // 22,400 cut at the end make 64,000.
    EXPECT_EQ(b["segments_detail"][0]["trim_end_samples"], 64'000 - 35'200 - 6'400);
    EXPECT_THAT(json["summary"]["per_bucket"].size(), 4u);
    // b is grouped by its stored 25 seconds, not by its four-second WAV or the 2.2 seconds left
    // after trimming.
    EXPECT_EQ(json["summary"]["per_bucket"]["20–60s"]["n"], 1);

    EXPECT_THAT(err_, HasSubstr("bench 1/2 id="));
    EXPECT_THAT(err_, HasSubstr("bench 2/2 id="));
    EXPECT_THAT(out_, HasSubstr("TOPLAM         2"));
}

TEST_F(SttBenchTest, SkippedRecordingsMakeAPartialReport) {
    // The file still exists, so the recording is selected as usual and fails only when it is read.
    // The run then succeeds with the other clip and lists this one as failed.
    std::ofstream(home_.audio_path("a"), std::ios::trunc) << "RIFF bozuk";
    ASSERT_TRUE(run({}));
    const util::Json json = report();
    EXPECT_EQ(json["meta"]["status"], "partial");
    EXPECT_EQ(json["meta"]["failed_ids"], util::Json::parse(R"(["a"])"));
    EXPECT_EQ(json["meta"]["n"], 1);
    EXPECT_THAT(err_, HasSubstr("WAV atlandı id=a\n"));
}

TEST_F(SttBenchTest, NothingMeasuredStillWritesItsReport) {
    // The first answer serves the warm-up; the two failures then hit one clip each. The run
    // returns an error, yet its report is written and names both clips.
    answers_ = {std::string("ısınma"), util::fail("çözülemedi"), util::fail("çözülemedi")};
    auto result = run({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Hiçbir dosya ölçülemedi");
    const util::Json json = report();
    EXPECT_EQ(json["meta"]["status"], "no_measurements");
    EXPECT_EQ(json["meta"]["failed_ids"].size(), 2u);
    EXPECT_EQ(json["rows"], util::Json::array());
    EXPECT_THAT(err_, HasSubstr("STT atlandı id="));
}

TEST_F(SttBenchTest, FailedWarmUpEndsWithoutReport) {
    // A failed warm-up stops the run before any clip is measured and leaves no report, unlike a
    // failed model load.
    answers_ = {util::fail("ısınamadı")};
    auto result = run({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ısınamadı");
    EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(SttBenchTest, LoadFailureIsReportedAfterTheReport) {
    auto result = run({}, [](const std::filesystem::path&, bool) {
        // The error wraps an inner cause. The caller receives the whole chain joined with a colon,
        // while the report stores only the outer message.
        return util::Result<std::shared_ptr<const audio::streaming::Transcriber>>(
            util::fail(util::Error("Model yüklenemedi", util::Error("iç neden"))));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "Model yüklenemedi: iç neden");
    EXPECT_EQ(report()["meta"]["status"], "load_failed");
    EXPECT_EQ(report()["meta"]["failure"], "Model yüklenemedi");
}

TEST_F(SttBenchTest, ShortClipPromptAndShortAudioContextFollowTheClipLength) {
    // Tone everywhere, so each clip is decoded whole and its length tells which clip a call was.
    home_.exec("DELETE FROM entries");
    // The lengths sit exactly on and one sample above the two limits: 48,000 is three seconds for
    // the short prompt, and 128,000 is eight seconds for the reduced audio context. Both limits
    // are inclusive.
    for (std::size_t samples : {48'000u, 48'001u, 128'000u, 128'001u}) {
        home_.add({std::to_string(samples), "bir", "bir", 2'000, tone(samples, 0, samples)});
    }
    ASSERT_TRUE(run({"--short-clip-prompt", "--audio-ctx", "768", "--audio-ctx-short"}));
    const std::string frequent = *home_.db().frequent_whisper_prompt();
    const std::string normal = home_.db().whisper_prompt(std::nullopt);
    // Guards for the checks below: if the two prompts were empty or equal, a mix-up between them
    // would go unnoticed.
    ASSERT_FALSE(frequent.empty());
    ASSERT_NE(frequent, normal);
    std::map<std::size_t, Call> by_length;
    // The warm-up decodes one of these clips a second time, so a later call replaces an earlier
    // one of the same length and four entries remain.
    for (const auto& call : calls_) by_length.insert_or_assign(call.samples, call);
    ASSERT_EQ(by_length.size(), 4u);
    EXPECT_EQ(by_length[48'000].prompt, frequent);
    EXPECT_TRUE(by_length[48'000].options.short_clip_prompt);
    EXPECT_EQ(by_length[48'001].prompt, normal);
    EXPECT_FALSE(by_length[48'001].options.short_clip_prompt);
    EXPECT_EQ(by_length[128'000].options.audio_ctx, 768);
    // Above the limit the requested context is dropped, although the report's meta still records
    // the 768 that was asked for.
    EXPECT_EQ(by_length[128'001].options.audio_ctx, std::nullopt);
    EXPECT_EQ(report()["meta"]["opts"]["audio_ctx"], 768);
    EXPECT_EQ(report()["meta"]["short_audio_ctx"], true);
}

TEST_F(SttBenchTest, FixedSampleFromAnEarlierReport) {
    const auto earlier = home_.home() / "eski.json";
    std::ofstream(earlier) << R"({"meta": {"selected_ids": ["b", "a"]}})";
    // The ids in the earlier report override the count of 1: both are measured, in the order the
    // file lists them, while requested_n keeps the number typed.
    ASSERT_TRUE(run({"1", "--ids-from", earlier.string()}));
    EXPECT_EQ(report()["meta"]["selected_ids"], util::Json::parse(R"(["b", "a"])"));
    EXPECT_EQ(report()["meta"]["requested_n"], 1);
    const auto first = report()["meta"]["reference_fingerprint"];

    // Removing the old report ensures that the next fingerprint is read from the second run.
    std::filesystem::remove(report_path());
    ASSERT_TRUE(run({"1", "--ids-from", earlier.string()}));
    EXPECT_EQ(report()["meta"]["reference_fingerprint"], first);

    // A fixed sample is not quietly reduced when a WAV is missing, since its results would no
    // longer compare with the earlier ones. The run stops and names the missing id.
    std::ofstream(earlier, std::ios::trunc) << R"({"meta": {"selected_ids": ["a", "gone", "short"]}})";
    std::filesystem::remove(report_path());
    auto result = run({"--ids-from", earlier.string()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Sabit örnek kümesinde WAV eksik: gone");
    EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(SttBenchTest, StreamingSimulationFeedsInRealTime) {
    // With b gone, a is the only usable recording, so the first row is known to be a.
    home_.exec("DELETE FROM entries WHERE id = 'b'");
    ASSERT_TRUE(run({"--streaming-sim", "--streaming-profile", "long"}));
    const util::Json json = report();
    EXPECT_EQ(json["meta"]["streaming_sim"], true);
    EXPECT_EQ(json["meta"]["streaming_profile"], "long");
    const util::Json& row = json["rows"][0];
    EXPECT_EQ(row["segments"], 1);
    // Covered and input samples must agree, showing that feeding the clip in pieces loses nothing.
    EXPECT_EQ(row["covered_samples"], 48'000);
    EXPECT_EQ(row["input_samples"], 48'000);
    // The delay depends on real timing, so only its type is checked.
    EXPECT_TRUE(row["release_to_transcript_ms"].is_number_unsigned());
    EXPECT_EQ(row["wer"], 1.0 / 3);
}

TEST_F(SttBenchTest, TranscriptsGoToANewFolderUnderTheProjectTmp) {
    const auto folder = text_root_ / "metinler";
    // The ids are fixed through a report written by the lambda, which runs while the argument list
    // is built and so before the benchmark. This settles the order, because the text files are
    // named by position and not by id.
    ASSERT_TRUE(run({"--text-out", folder.string(), "--ids-from", [&] {
                         const auto earlier = home_.home() / "eski.json";
                         std::ofstream(earlier) << R"({"meta": {"selected_ids": ["a", "b"]}})";
                         return earlier.string();
                     }()}));
    EXPECT_THAT(listing(folder), ElementsAre("000.txt", "001.txt"));
    EXPECT_EQ(test_support::read_file(folder / "000.txt"), "bir üç");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Transcripts hold dictated text, so the folder and its files are open to their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "001.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TextOutTest, OnlyANewFolderInsideTheRoot) {
    test_support::TempDir root, elsewhere;
    std::filesystem::create_directories(root / "var");
    struct Case {
        std::filesystem::path path;
        std::string message;  // empty: accepted
    };
    // The parent must already exist inside the root and the folder itself must not: root / "var"
    // is refused because it is there, whereas a new folder below it is accepted even with a
    // trailing slash.
    for (const auto& c : std::vector<Case>{
             {root / "yeni", ""},
             {root / "var" / "alt/", ""},
             {root / "var", "--text-out proje tmp altında yeni bir dizin olmalı"},
             {elsewhere / "yeni", "--text-out proje tmp altında yeni bir dizin olmalı"},
             {"/", "--text-out üst dizini yok"},
             {"", "--text-out üst dizini yok"},
             // A bare name has an empty parent, and a missing parent cannot be resolved: system errors.
             {"yalın-ad", "*"},
             {root / "yok" / "yeni", "*"},
         }) {
        auto folder = bench::prepare_text_out(root.path(), c.path);
        if (c.message.empty()) {
            // Stops the test here, since the next line dereferences the result.
            ASSERT_TRUE(folder) << c.path << ": " << folder.error().message();
            // The function creates the folder itself rather than only approving the path.
            EXPECT_TRUE(std::filesystem::is_directory(*folder));
        } else {
            ASSERT_FALSE(folder) << c.path;
            if (c.message == "*") {
                // The wording of system errors varies, so it is enough that the option's own
                // messages are not used.
                EXPECT_THAT(folder.error().message(), Not(HasSubstr("--text-out"))) << c.path;
            } else {
                EXPECT_EQ(folder.error().message(), c.message) << c.path;
            }
        }
    }
    // The root has to exist too: the target's parent is present here, but the root it is checked
    // against is not.
    EXPECT_FALSE(bench::prepare_text_out(root / "yok", root / "yeni2"));
}

}  // namespace
