/*
 * Runs the speech benchmark: it picks stored dictations whose recording is on disk, transcribes
 * them one after another, scores the text against the stored one and publishes a JSON report plus
 * console tables. bench_stt drives it in a fixed order: choose the sample, fill a Run and its
 * Meta, load the engine, then call measure for each entry, which appends either to the rows or to
 * the failed ids. finish_stt_report takes the meta and the rows by move, so it has to come last. A
 * load failure and a run without any measured row also pass through it before their error is
 * returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "audio/pipeline.hpp"
#include "audio/wav.hpp"
#include "bench/compare.hpp"
#include "bench/fingerprint.hpp"
#include "bench/modes.hpp"
#include "speech/model.hpp"
#include "speech/stt.hpp"
#include "text/text_rules.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
namespace uc = util::unicode;

// Clips up to 3 s get the frequent prompt with "--short-clip-prompt"; clips above 8 s lose
// "--audio-ctx" with "--audio-ctx-short" (a short encoder context cuts off longer audio).
constexpr std::size_t SHORT_CLIP_SAMPLES = 48'000;
constexpr std::size_t SHORT_CTX_SAMPLES = 128'000;
// 16 samples per millisecond is the 16 kHz rate of the clips. Lengths are divided by it in whole
// numbers, so 48,000 samples give 3,000 ms and a remainder under one millisecond is dropped.
constexpr std::uint64_t SAMPLES_PER_MS = 16;
constexpr std::uint32_t WATERMARK_FILTER_VERSION = 1;

// These texts go into the report's meta so that figures from two reports can be judged on the same
// terms. Nothing derives them from the code, so a change to the scoring or the timing needs a
// change here too.
constexpr std::string_view NORMALIZATION =
    "tr_lower; alphabetic tokens; apostrophe suffix separate; empty reference=null";
constexpr std::string_view RTF_BASIS = "stt_ms / DB duration_ms (trim on; load/read/dictionary excluded)";
constexpr std::string_view RELEASE_BASIS =
    "EOF/release to merged raw transcript; real-time feed; excludes dictionary/enhance/paste; batch=STT wall";

// Whole milliseconds, rounded down: 1.9 ms gives 1. A negative span becomes 0, because the cast to
// an unsigned type would otherwise turn it into a huge number.
std::uint64_t millis(Clock::duration elapsed) {
    if (elapsed < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool regular_file(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts; any failure to look counts
    // as no.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Everything a run needs besides the store, read once before measuring.
struct Run {
    explicit Run(const Args& given) : args(given) {}

    // Held by reference, so the Args must outlive the Run.
    const Args& args;
    std::vector<storage::db::BenchEntry> sample;
    std::string prompt;
    std::string frequent_prompt;
    // Set only when a transcript folder was asked for; while it is empty, measure writes no text
    // files.
    std::optional<std::filesystem::path> text_folder;
    std::vector<storage::db::DictPair> pairs;
    std::string lang;
    Meta meta;
    std::vector<Row> rows;
    // Doubles as the flag that the warm-up is done: measure decodes one clip extra as long as this
    // is empty.
    std::optional<std::uint64_t> warmup_ms;
};

// Returns the entries in the order of the id list, not of the store, so the seed and the requested
// count play no part. One id without a candidate fails the whole selection instead of shrinking
// it, since a smaller set could not be compared with earlier runs of the same list.
util::Result<std::vector<storage::db::BenchEntry>> fixed_sample(const std::vector<storage::db::BenchEntry>& candidates,
                                                                const std::string& ids_from) {
    const std::vector<std::string> ids = TRY(selected_ids_from(ids_from));
    std::map<std::string, storage::db::BenchEntry> by_id;
    // emplace keeps the first entry when an id occurs twice among the candidates.
    for (const auto& entry : candidates) by_id.emplace(entry.id, entry);
    std::vector<storage::db::BenchEntry> chosen;
    for (const auto& id : ids) {
        const auto found = by_id.find(id);
        if (found == by_id.end()) return util::fail("Sabit örnek kümesinde WAV eksik: {}", id);
        chosen.push_back(std::move(found->second));
        // The entry has been moved out, so it must leave the map: a repeated id then ends in the
        // missing-WAV error instead of adding an emptied entry.
        by_id.erase(found);
    }
    return chosen;
}

// Covers the prompt, the number of pairs and the pairs in the order they are given, so reports can
// show whether two runs worked with the same dictionary.
std::string dictionary_fingerprint(const std::string& prompt, const std::vector<storage::db::DictPair>& pairs) {
    Fingerprint print;
    print.text(prompt);
    print.count(pairs.size());
    for (const auto& pair : pairs) {
        print.text(pair.spoken);
        print.text(pair.term);
    }
    return print.hex();
}

std::string reference_fingerprint(const std::vector<storage::db::BenchEntry>& sample) {
    Fingerprint print;
    print.count(sample.size());
    for (const auto& entry : sample) {
        print.text(entry.id);
        print.text(entry.content.value_or(""));
        // The flag keeps a missing raw text apart from an empty one. A missing content, in
        // contrast, is fed in exactly like an empty one.
        print.count(entry.raw_content ? 1 : 0);
        if (entry.raw_content) print.text(*entry.raw_content);
    }
    return print.hex();
}

// The position is the entry's index in the sample, so 7 becomes "007.txt" and an entry that was
// skipped leaves a gap in the numbering. Three digits are a minimum width: 1000 becomes
// "1000.txt".
util::Result<void> write_transcript(const std::filesystem::path& folder, std::size_t position, std::string_view text) {
    const std::filesystem::path path = folder / fmt::format("{:03}.txt", position);
    // O_EXCL makes an existing file or link at this name an error instead of overwriting it, and
    // mode 0600 keeps the dictated text readable by its owner only.
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return util::fail("{}", util::errno_text(errno));
    TRY(util::write_all(fd.get(), text));
    // Both fsync and close are checked because a write error can surface as late as here; without
    // the checks a truncated transcript could pass as written.
    if (::fsync(fd.get()) != 0) return util::fail("{}", util::errno_text(errno));
    if (fd.close() != 0) return util::fail("{}", util::errno_text(errno));
    return {};
}

// One transcription of a clip: the text and what the row records about it.
struct Decoded {
    std::string transcript;
    std::uint64_t stt_ms = 0;
    std::uint64_t release_ms = 0;
    std::uint64_t segments = 0;
    std::vector<audio::streaming::SegmentDetail> details;
    // Samples of the clip that the transcript accounts for: the whole clip in batch mode, the end
    // sample reported by the simulation in streaming mode.
    std::uint64_t covered = 0;
};

// Decodes the trimmed clip in one call and describes it as a single segment, so the release
// latency equals the decoding time. `trimmed` must be a view into `samples`, because the leading
// cut is the distance between their data pointers. With 80,000 samples of which 64,000 remain from
// offset 4,800, the segment has ms 5,000, 4,800 samples trimmed at the start and 80,000 − 64,000 −
// 4,800 = 11,200 at the end.
util::Result<Decoded> decode_batch(const audio::streaming::Transcriber& engine, std::span<const float> samples,
                                   std::span<const float> trimmed, std::string_view lang, std::string_view prompt,
                                   const speech::stt::SttOptions& options) {
    const auto start = Clock::now();
    auto text = engine.decode(trimmed, lang, prompt, options);
    // Read right after the decode, so counting words and filling in the segment stay out of the
    // measured time.
    const std::uint64_t stt_ms = millis(Clock::now() - start);
    if (!text) return std::unexpected(std::move(text).error());
    const std::uint64_t length = samples.size();
    const std::uint64_t trim_start = static_cast<std::uint64_t>(trimmed.data() - samples.data());
    Decoded decoded;
    decoded.stt_ms = stt_ms;
    decoded.release_ms = stt_ms;
    decoded.segments = 1;
    decoded.covered = length;
    decoded.details.push_back(audio::streaming::SegmentDetail{
        .idx = 0,
        .ms = length / SAMPLES_PER_MS,
        .words = uc::word_count(*text),
        .start_sample = 0,
        .samples = length,
        .overlap_samples = 0,
        .decoded_samples = trimmed.size(),
        .trim_start_samples = trim_start,
        .trim_end_samples = length - trimmed.size() - trim_start,
        .queue_wait_ms = 0,
        .stt_ms = stt_ms,
    });
    decoded.transcript = std::move(*text);
    return decoded;
}

// Feeds the whole clip, not the trimmed one, through the real-time simulation and takes over its
// totals.
util::Result<Decoded> decode_streaming(const audio::streaming::Transcriber& engine, std::span<const float> samples,
                                       audio::segmenter::StreamingProfile profile, std::string_view lang,
                                       std::string_view prompt, const speech::stt::SttOptions& options) {
    auto [result, feed_ended] = audio::streaming::simulate_realtime(samples, profile, engine, lang, prompt, options);
    // Taken before the result is unpacked: the release latency is the time from the end of the
    // feed until the merged transcript is in hand, and nothing else may be counted in it.
    const auto in_hand = Clock::now();
    if (!result) return std::unexpected(std::move(result).error());
    Decoded decoded;
    decoded.transcript = std::move(result->transcript);
    decoded.stt_ms = result->total_stt_ms;
    decoded.release_ms = millis(in_hand - feed_ended);
    decoded.segments = result->segment_count;
    decoded.details = std::move(result->details);
    decoded.covered = result->end_sample;
    return decoded;
}

// Measures one sampled entry; a recording that cannot be read or transcribed is recorded in
// `failed_ids` and skipped. Only the warm-up's failure and a transcript file's end the run.
util::Result<void> measure(Run& run, const audio::streaming::Transcriber& engine, std::size_t position,
                           const storage::db::BenchEntry& entry) {
    const auto skip = [&](std::string_view what) {
        run.meta.failed_ids.push_back(entry.id);
        std::fprintf(stderr, "%s atlandı id=%s\n", std::string(what).c_str(), entry.id.c_str());
    };
    auto samples = audio::wav::read_wav_16k(entry.audio_path.value_or(""));
    if (!samples || samples->empty()) {
        skip("WAV");
        return {};
    }
    // Both spans look into `samples`, which therefore has to stay alive and unchanged until the
    // decoding is over.
    const std::span<const float> whole = *samples;
    const std::span<const float> trimmed = audio::pipeline::trim_silence_16k(whole);

    // A copy for each entry, so that what is switched off for one clip is still on for the next.
    speech::stt::SttOptions options = run.args.stt;
    // The limit is inclusive: a clip of exactly 48,000 samples still gets the frequent prompt, one
    // of 48,001 does not.
    options.short_clip_prompt = run.args.stt.short_clip_prompt && whole.size() <= SHORT_CLIP_SAMPLES;
    if (run.args.audio_ctx_short && whole.size() > SHORT_CTX_SAMPLES) options.audio_ctx.reset();
    const std::string& prompt = options.short_clip_prompt ? run.frequent_prompt : run.prompt;

    // The first readable clip is decoded once extra, with the options it will be measured with, so
    // that one-time start-up costs do not inflate its row. The time is reported separately.
    // Streaming runs warm up with this one-call decode as well.
    if (!run.warmup_ms) {
        const auto start = Clock::now();
        TRY(engine.decode(trimmed, run.lang, prompt, options));
        run.warmup_ms = millis(Clock::now() - start);
        run.meta.warmup_ms = *run.warmup_ms;
    }

    auto decoded = run.args.streaming_sim
                       ? decode_streaming(engine, whole, run.args.streaming_profile, run.lang, prompt, options)
                       : decode_batch(engine, whole, trimmed, run.lang, prompt, options);
    if (!decoded) {
        skip("STT");
        return {};
    }

    // The dictionary is applied after the timing has ended, so it costs no measured time, yet both
    // error rates score the corrected text.
    const std::string hypothesis = text::apply_dictionary(decoded->transcript, run.pairs);
    if (run.text_folder) TRY(write_transcript(*run.text_folder, position, hypothesis));

    const std::string content = entry.content.value_or("");
    Row row;
    row.id = entry.id;
    row.duration_ms = entry.duration_ms;
    row.stt_ms = decoded->stt_ms;
    // The divisor is the stored duration, not the length of the WAV: 1,500 ms of decoding for a
    // stored 6,000 ms gives 0.25.
    row.rtf = static_cast<double>(decoded->stt_ms) / static_cast<double>(entry.duration_ms);
    // A missing content was replaced by an empty text, which has no token, so the rate stays empty
    // rather than becoming 0 or 1.
    row.wer = wer(content, hypothesis);
    if (entry.raw_content) row.wer_raw = wer(*entry.raw_content, hypothesis);
    row.words = words(content).size();
    row.wav_duration_ms = whole.size() / SAMPLES_PER_MS;
    row.trimmed_ms = trimmed.size() / SAMPLES_PER_MS;
    row.release_to_transcript_ms = decoded->release_ms;
    row.segments = decoded->segments;
    row.segments_detail = std::move(decoded->details);
    row.input_samples = whole.size();
    row.covered_samples = decoded->covered;
    // The flags mark rows whose reference is a subtitle credit; Metrics::of uses them to leave
    // such rows out of the error rates while still counting them.
    row.is_watermark_ref = speech::stt::is_watermark_segment(content);
    row.is_watermark_raw_ref = entry.raw_content && speech::stt::is_watermark_segment(*entry.raw_content);
    std::fprintf(stderr, "bench %zu/%zu id=%s stt_ms=%llu release_ms=%llu segments=%llu\n", position + 1,
                 run.sample.size(), entry.id.c_str(), static_cast<unsigned long long>(row.stt_ms),
                 static_cast<unsigned long long>(decoded->release_ms), static_cast<unsigned long long>(row.segments));
    run.rows.push_back(std::move(row));
    return {};
}

// A report that must be written although the run failed; the run's error wins unless the
// report could not be written.
util::Result<void> fail_with_report(Run& run, util::Error error) {
    // Moves the meta and the rows out of the run, so the caller must return right after this and
    // not read them again.
    TRY(finish_stt_report(std::move(run.meta), std::move(run.rows), run.args.out));
    return util::fail(std::move(error));
}

}  // namespace

// Has the shape bench_stt expects of seams.loader: a model path and the flash attention switch go
// in, a shared read-only engine comes out.
util::Result<std::shared_ptr<const audio::streaming::Transcriber>> load_engine(const std::filesystem::path& model,
                                                                               bool flash_attn) {
    auto engine = TRY(speech::stt::Stt::load_with(model, flash_attn));
    return std::make_shared<const speech::stt::Stt>(std::move(engine));
}

// Creates a new folder for the transcripts. Its parent must exist and, with links and ".."
// resolved, be the root or lie below it. With the root /work/tmp, /work/tmp/run1 is accepted,
// while the parent of /work/tmp/../x resolves to /work and is refused.
util::Result<std::filesystem::path> prepare_text_out(const std::filesystem::path& root,
                                                     const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path canonical_root = std::filesystem::canonical(root, error);
    if (error) return util::fail("{}", error.message());

    // "a/b/" names the folder b, as "a/b" does.
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const std::filesystem::path folder(text);
    if (folder.empty() || folder == folder.root_path()) return util::fail("--text-out üst dizini yok");

    const std::filesystem::path parent = std::filesystem::canonical(folder.parent_path(), error);
    if (error) return util::fail("{}", error.message());

    // Compares path components, not characters, so /work/tmp2 does not pass as being inside
    // /work/tmp. The parent is inside when the root's components run out first.
    const auto [root_end, parent_at] = std::ranges::mismatch(canonical_root, parent);
    struct stat info {};
    const bool inside = root_end == canonical_root.end();
    // lstat does not follow links, so even a link that points nowhere counts as an existing entry
    // and is refused.
    if (!inside || ::lstat(folder.c_str(), &info) == 0) {
        return util::fail("--text-out proje tmp altında yeni bir dizin olmalı");
    }
    if (::mkdir(folder.c_str(), 0700) != 0) return util::fail("{}", util::errno_text(errno));
    // The process umask can take bits away from the mode given to mkdir; chmod sets exactly 0700.
    if (::chmod(folder.c_str(), 0700) != 0) return util::fail("{}", util::errno_text(errno));
    return folder;
}

std::string print_row(std::string_view label, const Metrics& metrics) {
    // The rate is a fraction, so 0.125 is shown as 12.5. An absent mean stays absent instead of
    // turning into 0.
    const auto percent = metrics.wer_mean ? std::optional(*metrics.wer_mean * 100) : std::nullopt;
    std::string line = fmt::format("{} {} {} {} {}\n", pad_right(label, 12), pad_left(std::to_string(metrics.n), 3),
                                   pad_left(figure(metrics.stt_ms_p50), 12), pad_left(figure(metrics.rtf_p50), 10),
                                   pad_left(figure(percent), 10));
    std::fputs(line.c_str(), stdout);
    return line;
}

// Builds the summaries, publishes the JSON and only then prints the tables, so a report that
// cannot be written returns its error before any table appears.
util::Result<std::filesystem::path> finish_stt_report(Meta meta, std::vector<Row> rows,
                                                      const std::optional<std::string>& out) {
    Report report;
    // The summaries must be computed before the rows are moved into the report further down.
    report.summary.overall = Metrics::of(rows);
    std::array<Metrics, BUCKET_COUNT> buckets;
    for (std::size_t i = 0; i < BUCKET_COUNT; ++i) {
        // References to the rows avoid copying them with their segment lists; they are valid only
        // while `rows` stays untouched.
        std::vector<std::reference_wrapper<const Row>> in_bucket;
        for (const Row& row : rows) {
            if (bucket_of(row.duration_ms) == i) in_bucket.push_back(row);
        }
        // A bucket without rows still gets its entry, with n = 0, so every report has the same
        // four keys.
        buckets[i] = Metrics::of(in_bucket);
        report.summary.per_bucket[std::string(BUCKET_NAMES[i])] = buckets[i];
    }
    report.meta = std::move(meta);
    report.rows = std::move(rows);

    const std::filesystem::path path = TRY(publish_report(
        {out ? std::optional<std::filesystem::path>(*out) : std::nullopt, "bench"}, pretty(to_json(report))));
    std::fprintf(stderr, "JSON: %s\n", path.c_str());

    std::fputs("Kova (--bench) N   p50 STT ms        RTF      WER %\n", stdout);
    for (std::size_t i = 0; i < BUCKET_COUNT; ++i) print_row(BUCKET_NAMES[i], buckets[i]);
    print_row("TOPLAM", report.summary.overall);
    std::fputs("Bırakış → birleşik metin (ms; enhance/Ctrl+V hariç):\n", stdout);
    for (std::size_t i = 0; i < BUCKET_COUNT; ++i) {
        const std::string line = fmt::format("{} p50={} p95={} watermark_ref_n={}\n", pad_right(BUCKET_NAMES[i], 12),
                                             figure(buckets[i].release_ms_p50), figure(buckets[i].release_ms_p95),
                                             buckets[i].watermark_ref_n);
        std::fputs(line.c_str(), stdout);
    }
    std::fprintf(stdout, "WER dışlanan watermark: content=%llu raw=%llu\n",
                 static_cast<unsigned long long>(report.summary.overall.watermark_ref_n),
                 static_cast<unsigned long long>(report.summary.overall.watermark_raw_ref_n));
    return path;
}

// The project folder is fixed at build time. The path keeps its "..", which prepare_text_out
// resolves, and that requires the folder to exist.
std::filesystem::path default_text_root() { return std::filesystem::path(BENCH_PROJECT_DIR) / "../tmp"; }

// Errors up to the loading of the engine return without a report, and so does an error from
// measure. A failed load, an empty result and a finished run are the cases that write one.
util::Result<void> bench_stt(const storage::db::Db& db, const std::filesystem::path& data_dir, const Args& args,
                             const SttSeams& seams) {
    const std::filesystem::path model =
        args.model ? std::filesystem::path(*args.model) : speech::model::pick_model(data_dir / "models");

    const std::vector<storage::db::BenchEntry> entries = TRY(db.bench_entries(false));
    std::vector<storage::db::BenchEntry> candidates;
    std::array<std::uint64_t, BUCKET_COUNT> per_bucket{};
    for (const auto& entry : entries) {
        // Filtered before sampling, so entries without a recording take no place in the sample.
        // They are still counted: 100 entries with 90 candidates give 10 missing files.
        if (!entry.audio_path || !regular_file(*entry.audio_path)) continue;
        candidates.push_back(entry);
        ++per_bucket[bucket_of(entry.duration_ms)];
    }

    Run run(args);
    run.sample = args.ids_from ? TRY(fixed_sample(candidates, *args.ids_from)) : sample(candidates, args.n, args.seed);
    if (run.sample.empty()) return util::fail("Okunabilir WAV adayı yok");

    run.prompt = db.whisper_prompt(std::nullopt);
    if (args.stt.short_clip_prompt) run.frequent_prompt = TRY(db.frequent_whisper_prompt());
    if (args.text_out) {
        // Done before the model is loaded, so an unusable folder is reported without that wait,
        // and after the sample check, so an empty sample leaves no folder behind.
        run.text_folder = TRY(prepare_text_out(seams.text_root, *args.text_out));
    }
    run.pairs = db.dictionary_pairs();
    // The argument wins over the stored setting, and "tr" applies when neither is there.
    run.lang = args.lang ? *args.lang : db.get_setting("language").value_or("tr");

    Meta& meta = run.meta;
    meta.model = uc::lossy_utf8(model.native());
    meta.opts = args.stt;
    meta.requested_n = args.n;
    meta.date = util::now_rfc3339();
    meta.machine = machine();
    meta.seed = args.seed;
    meta.lang = run.lang;
    meta.eligible = entries.size();
    meta.missing_files = entries.size() - candidates.size();
    // Counts all candidates by duration, not just the sampled ones.
    meta.available_per_bucket = per_bucket;
    for (const auto& entry : run.sample) meta.selected_ids.push_back(entry.id);
    meta.dictionary_terms = TRY(db.list_dictionary()).size();
    meta.dictionary_fingerprint = dictionary_fingerprint(run.prompt, run.pairs);
    meta.reference_fingerprint = reference_fingerprint(run.sample);
    meta.normalization = NORMALIZATION;
    meta.rtf_basis = RTF_BASIS;
    // The assumed outcome, replaced below when the load fails, nothing is measured or some entries
    // were skipped.
    meta.status = "complete";
    meta.streaming_sim = args.streaming_sim;
    meta.streaming_profile = args.streaming_profile;
    meta.short_audio_ctx = args.audio_ctx_short;
    meta.watermark_filter_version = WATERMARK_FILTER_VERSION;
    meta.release_latency_basis = RELEASE_BASIS;

    auto engine = seams.loader(model, args.stt.flash_attn);
    if (!engine) {
        meta.status = "load_failed";
        meta.failure = engine.error().message();
        return fail_with_report(run, std::move(engine).error());
    }

    for (std::size_t position = 0; position < run.sample.size(); ++position) {
        TRY(measure(run, **engine, position, run.sample[position]));
    }

    // Counts the measured rows, not the selected ids: with 20 selected and 2 skipped, n is 18 and
    // the status becomes "partial".
    meta.n = run.rows.size();
    if (run.rows.empty()) {
        meta.status = "no_measurements";
        return fail_with_report(run, util::Error("Hiçbir dosya ölçülemedi"));
    }
    if (!meta.failed_ids.empty()) meta.status = "partial";
    TRY(finish_stt_report(std::move(run.meta), std::move(run.rows), args.out));
    return {};
}

}  // namespace bench
