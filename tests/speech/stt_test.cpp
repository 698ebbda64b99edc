/*
 * Tests the path from a sound clip to text: choosing and cutting the prompt, reading options,
 * checking and loading a model file, decoding, and joining the segments into one text. The first
 * groups call plain functions; the engine tests load a small model without weights, for which one
 * second of silence must give an empty text. An Stt is a copyable handle on a shared context, and
 * decoding runs on an engine thread, reached by blocking calls or by decode_async with a receiver.
 * Tests that read the log set HOME before the first call that may write to it.
 */
#include "speech/stt.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ggml.h>

#include "support/temp.hpp"
#include "support/test_model.hpp"
#include "util/paths.hpp"

namespace {

using speech::stt::decode_prompt;
using speech::stt::join_segment_texts;
using speech::stt::Stt;
using speech::stt::SttOptions;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Prompt

TEST(DecodePrompt, ShortClipsGetTheTrimmedTermsAndTheCommandHint) {
    // 48,000 samples, three seconds at whisper's 16 kHz, is the longest clip that still counts as
    // short. The empty entry between the two commas vanishes instead of leaving ", ," in the
    // result.
    const auto prompt = decode_prompt(48'000, " Orlo , ,  Sayl,whisper ", true);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(*prompt, "Orlo, Sayl, whisper. Türkçe kısa komut.");
}

TEST(DecodePrompt, LongerClipsKeepThePromptUnchanged) {
    // Either condition is enough to keep the prompt as it is, outer blanks included: one sample
    // over the limit with the flag set, or a short clip with the flag off.
    EXPECT_EQ(decode_prompt(48'001, " Orlo , ,  Sayl,whisper ", true), " Orlo , ,  Sayl,whisper ");
    EXPECT_EQ(decode_prompt(1'000, " Orlo , Sayl", false), " Orlo , Sayl");
}

TEST(DecodePrompt, KeepsAtMostTwelveTerms) {
    // Fifteen terms go in; the first twelve stay in their order, and m, n and o are dropped.
    const auto prompt = decode_prompt(100, "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o", true);
    EXPECT_EQ(prompt, "a, b, c, d, e, f, g, h, i, j, k, l. Türkçe kısa komut.");
}

TEST(DecodePrompt, ShortClipWithoutTermsGetsTheHintAlone) {
    EXPECT_EQ(decode_prompt(100, std::nullopt, true), "Türkçe kısa komut.");
    EXPECT_EQ(decode_prompt(100, " , ,", true), "Türkçe kısa komut.");
}

TEST(DecodePrompt, AbsentOrBlankPromptSetsNone) {
    EXPECT_EQ(decode_prompt(100'000, std::nullopt, true), std::nullopt);
    // Blanks alone count as no prompt, although blanks around real text are kept.
    EXPECT_EQ(decode_prompt(100'000, "   \t", false), std::nullopt);
    EXPECT_EQ(decode_prompt(100'000, "", false), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Segment texts

// The tokenizer gets the prompt's last 2,048 bytes at most, from after a blank where one is in
// them, and never from inside a character.
TEST(PromptTail, KeepsTheLastBytesFromAWordOrCharacterStart) {
    using speech::stt::prompt_tail;
    const std::string at_limit(2'048, 'a');
    const std::string words = std::string(3'000, 'b') + " Orlo, Sayl";
    const std::string letters = std::string(3'000, 'c');
    // Each "ş" takes two bytes, so characters start at even offsets. The cut would fall at 3,001 -
    // 2,048 = 953, inside a letter, and moves on to 954, which leaves a tail of 2,047 bytes.
    const std::string two_byte = [] {
        std::string text;
        for (int i = 0; i < 1'500; ++i) text += "ş";
        return text + "x";
    }();
    struct Case {
        std::string prompt;
        std::string tail;
    };
    // In the case with words the window opens among the b's, and the first blank in it comes right
    // after them, so only "Orlo, Sayl" is left. Without a blank the cut is purely by length: 2,049
    // bytes lose just their first.
    for (const Case& c : std::vector<Case>{
             {"", ""},
             {"Orlo, Sayl", "Orlo, Sayl"},
             {at_limit, at_limit},
             {at_limit + "d", at_limit.substr(1) + "d"},
             {words, "Orlo, Sayl"},
             {letters, letters.substr(3'000 - 2'048)},
             // 3,001 bytes: the 2,048th byte from the end is the second byte of a "ş".
             {two_byte, two_byte.substr(954)},
         }) {
        EXPECT_EQ(prompt_tail(c.prompt), c.tail) << c.prompt.substr(0, 20) << " (" << c.prompt.size() << " bytes)";
    }
}

TEST(JoinSegmentTexts, DropsCaptionsCreditsAndEmptySegments) {
    // A segment is a caption only when its bracket both opens and closes, so "nasılsın (iyi misin"
    // stays. A null pointer is accepted and skipped like an empty text. What remains is trimmed
    // and joined with single blanks.
    const std::vector<const char*> segments{
        " Merhaba ",           nullptr, "(müzik)", "[alkış]", "*gülüşmeler*", "   ", "Altyazı M.K.",
        "nasılsın (iyi misin", "*",     "dünya."};
    EXPECT_EQ(join_segment_texts(segments), "Merhaba nasılsın (iyi misin dünya.");
}

TEST(JoinSegmentTexts, DropsAWholeTextThatIsACaptionOrCredit) {
    // In the first two cases no segment is a caption by itself; only the joined "(alkış ve müzik)"
    // is. The check therefore has to run once more on the whole text.
    const std::vector<std::vector<const char*>> cases{
        {"(alkış", "ve müzik)"}, {"[Müzik", "devam]"}, {"Amara.org", ""}, {"amara.org,", "amara.org"}, {},
    };
    for (const auto& segments : cases) EXPECT_EQ(join_segment_texts(segments), "");
}

TEST(JoinSegmentTexts, CompressesRepetitionsAcrossSegments) {
    // Compression writes a log line: the log goes under a home of the test's own.
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    // Each segment holds two copies, below the limit of four. Only after joining are there four,
    // so compression must come after the join.
    const std::vector<const char*> segments{"tamam tamam", "tamam tamam", "bitti"};
    EXPECT_EQ(join_segment_texts(segments), "tamam bitti");
}

TEST(JoinSegmentTexts, ReplacesBytesThatAreNotUtf8) {
    // The byte 0xff never occurs in UTF-8. It becomes one replacement character and the letters
    // around it are kept.
    const std::vector<const char*> segments{"ka\xffr"};
    EXPECT_EQ(join_segment_texts(segments), "ka\uFFFDr");
}

TEST(WhisperErrorDescription, FollowsTheEngineCodes) {
    EXPECT_EQ(speech::stt::whisper_error_description(-1), "Failed to calculate the spectrogram for some reason.");
    EXPECT_EQ(speech::stt::whisper_error_description(7), "Failed to run the encoder.");
    EXPECT_EQ(speech::stt::whisper_error_description(8), "Failed to run the decoder.");
    // A code without a sentence of its own keeps its number in the text, so it can still be told
    // from others in a report.
    EXPECT_EQ(speech::stt::whisper_error_description(-6),
              "Generic whisper error. Varies depending on the function. Error code: -6");
}

// ---------------------------------------------------------------------------------------------
// Options

TEST(SttOptions, DefaultsUseCappedThreadsAndNoCarriedContext) {
    const SttOptions options = SttOptions::defaults();
    ASSERT_TRUE(options.threads);
    // The default depends on the machine, so only its range can be checked.
    EXPECT_GE(*options.threads, 1);
    EXPECT_LE(*options.threads, 8);
    EXPECT_FALSE(options.flash_attn);
    EXPECT_EQ(options.audio_ctx, std::nullopt);
    EXPECT_EQ(options.temperature_inc, 0.2f);
    EXPECT_FALSE(options.short_clip_prompt);
    EXPECT_TRUE(options.no_context);
}

TEST(SttOptions, WritesKeysInOrderWithNullForAbsentValues) {
    SttOptions options;
    options.threads = 6;
    options.temperature_inc = 0.2f;
    // The text is compared exactly, which fixes the key order and the short form of the number:
    // 0.2f widened to a double would print as 0.20000000298023224.
    EXPECT_EQ(options.to_json().dump(), R"({"threads":6,"flash_attn":false,"audio_ctx":null,"temperature_inc":0.2,)"
                                        R"("short_clip_prompt":false,"no_context":true})");

    options.threads.reset();
    options.audio_ctx = 768;
    options.flash_attn = true;
    // JSON has no notation for infinity or NaN. Both are written as null, just like an absent
    // value, and cannot be told from one afterwards.
    options.temperature_inc = std::numeric_limits<float>::infinity();
    EXPECT_EQ(options.to_json().dump(), R"({"threads":null,"flash_attn":true,"audio_ctx":768,"temperature_inc":null,)"
                                        R"("short_clip_prompt":false,"no_context":true})");
    options.temperature_inc = std::nanf("");
    EXPECT_TRUE(options.to_json()["temperature_inc"].is_null());
}

TEST(SttOptions, RoundTripsThroughJson) {
    // Five fields get values that differ from what a missing key reads as, so a key lost on the
    // way would show in the comparison. The sixth, flash_attn, needs no such value because parsing
    // fails without it.
    SttOptions options;
    options.threads = 3;
    options.audio_ctx = 512;
    options.temperature_inc = 0.4f;
    options.short_clip_prompt = true;
    options.no_context = false;
    const auto back = SttOptions::parse(options.to_json().dump());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, options);
}

TEST(SttOptions, ReadsMissingKeysAsTheirDefaults) {
    const auto options = SttOptions::parse(R"({"flash_attn": false})");
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->threads, std::nullopt);
    EXPECT_EQ(options->audio_ctx, std::nullopt);
    // A missing key does not take the value from SttOptions::defaults(), which is 0.2 here; it
    // reads as no value.
    EXPECT_EQ(options->temperature_inc, std::nullopt);
    EXPECT_FALSE(options->short_clip_prompt);
    EXPECT_TRUE(options->no_context);

    // For the optional numbers null means the same as a missing key. An unknown key is skipped
    // together with its nested values.
    const auto with_nulls =
        SttOptions::parse(R"({"threads": null, "flash_attn": true, "audio_ctx": null, "extra": [1, {"x": 2}]})");
    ASSERT_TRUE(with_nulls) << with_nulls.error().message();
    EXPECT_TRUE(with_nulls->flash_attn);
    EXPECT_EQ(with_nulls->threads, std::nullopt);
}

TEST(SttOptions, RefusesMissingAndRepeatedKeys) {
    // Many JSON readers quietly keep the last of two equal keys. Here a repeated key is an error
    // that names it, and flash_attn is the one key that must be present.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{}", "missing field `flash_attn`"},
        {R"({"threads": 4})", "missing field `flash_attn`"},
        {R"({"flash_attn": false, "threads": 2, "threads": 3})", "duplicate field `threads`"},
        {R"({"flash_attn": false, "flash_attn": true})", "duplicate field `flash_attn`"},
    };
    for (const auto& [text, message] : cases) {
        const auto result = SttOptions::parse(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message(), message) << text;
    }
    // The same key in different objects is not a repetition.
    EXPECT_TRUE(SttOptions::parse(R"({"flash_attn": false, "x": {"flash_attn": 1}})"));
}

TEST(SttOptions, RefusesValuesOfTheWrongType) {
    // 3,000,000,000 does not fit a signed 32-bit integer. Null is refused for no_context although
    // threads accepts it, since a plain flag has no absent state. The last text is valid JSON but
    // not an object.
    for (const char* text :
         {R"({"flash_attn": "no"})", R"({"flash_attn": false, "threads": 1.5})",
          R"({"flash_attn": false, "threads": 3000000000})", R"({"flash_attn": false, "no_context": null})", "[1]"}) {
        EXPECT_FALSE(SttOptions::parse(text)) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Engine

const std::filesystem::path& test_model() { return test_support::tiny_test_model(); }

TEST(SttLoad, RefusesAPathThatIsNotUtf8) {
    // The name is built from two pieces because a hex escape takes in every hex digit that
    // follows, and the "e" of "el.bin" is one.
    const auto stt = Stt::load_with(std::string("/tmp/mod\xff") + "el.bin", false);
    ASSERT_FALSE(stt);
    EXPECT_EQ(stt.error().message(), "Model yolu geçersiz UTF-8");
}

// No file, or a folder by the model's name, is refused before whisper.cpp is asked (which would
// log errors of its own on every start without a model).
TEST(SttLoad, ReportsAMissingModelFile) {
    test_support::TempDir dir;
    fs::create_directories(dir / "klasor" / "ggml-base.bin");
    for (const fs::path& path :
         {dir / "ggml-base.bin", dir / "klasor" / "ggml-base.bin", dir / "yok" / "ggml-base.bin"}) {
        SCOPED_TRACE(path.string());
        const auto stt = Stt::load(path);
        ASSERT_FALSE(stt);
        EXPECT_EQ(stt.error().message(), "Whisper modeli yüklenemedi (" + path.string() + "): model dosyası yok");
    }
}

// A model file that is cut short, is no model or holds impossible sizes is refused with its
// reason, before whisper.cpp reads it.
TEST(SttLoad, RefusesDamagedModelFilesWithTheirReason) {
    test_support::TempDir dir;
    const std::string whole = test_support::read_file(test_model());
    // Each call starts from a fresh copy of the sound model and overwrites four bytes, so a case
    // made with it differs from a good file in one number only.
    const auto with_i32 = [&](std::size_t offset, std::int32_t value) {
        std::string bytes = whole;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    // A tensor after the vocabulary: its header (dimensions, name length, type), its extents and
    // name, then `data` bytes of its 16-bit values.
    const auto with_tensor = [&](std::int32_t dims, std::int32_t extent, std::size_t data) {
        std::string bytes = whole;
        const std::string name = "encoder.conv1.bias";
        for (std::int32_t value : {dims, static_cast<std::int32_t>(name.size()), std::int32_t{GGML_TYPE_F16}}) {
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        // At most four extents are written, even for the header that claims nine dimensions. That
        // case must be refused for its count, before the missing extents could make the file look
        // cut.
        for (std::int32_t d = 0; d < std::min(dims, 4); ++d)
            bytes.append(reinterpret_cast<const char*>(&extent), sizeof extent);
        bytes += name;
        bytes.append(data, '\0');
        return bytes;
    };
    // The filters take 80 * 201 * 4 = 64,320 bytes, so the vocabulary starts at byte 64,376. Its
    // first four bytes are the number of entries; the length of the first entry follows at
    // VOCAB_AT + 4.
    constexpr std::size_t VOCAB_AT = 56 + 80 * 201 * 4;  // after the header and the mel filters
    const std::string not_a_model = "bir ggml model dosyası değil";
    const std::string cut = "dosya yarıda kesilmiş";
    const std::string invalid = "model başlığı geçersiz";
    // A count, size or type outside its range makes the header invalid, while a length that runs
    // past the end of the file means the file is cut. So the entry that claims 0x7fff'fff0 bytes
    // is cut, and so is the tensor of 576,000 two-byte values with only 1,000 bytes behind it.
    const struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty", "", not_a_model},
        {"text", "bu bir model değil\n", not_a_model},
        {"cut in the header", whole.substr(0, 30), cut},
        {"cut in the mel filters", whole.substr(0, 5'000), cut},
        {"cut in the vocabulary", whole.substr(0, whole.size() - 3), cut},
        {"an encoder of a billion layers", with_i32(20, 1 << 30), invalid},
        {"a negative vocabulary size", with_i32(4, -1), invalid},
        {"an unknown weight type", with_i32(44, 99), invalid},
        {"a weight type ggml cannot convert", with_i32(44, 4), invalid},
        {"a mel table of a billion rows", with_i32(48, 1 << 30), invalid},
        {"a vocabulary entry longer than the file", with_i32(VOCAB_AT + 4, 0x7fff'fff0), cut},
        {"a tensor of nine dimensions", with_tensor(9, 2, 0), invalid},
        {"a tensor whose values are cut", with_tensor(1, 1'500 * 384, 1'000), cut},
    };
    for (const Case& c : cases) {
        const auto path = dir / "ggml-base.bin";
        test_support::write_file(path, c.bytes);
        // The check gives the bare reason and loading puts the path in front of it; both must
        // agree for every case.
        EXPECT_EQ(speech::stt::model_file_fault(path), c.reason) << c.name;
        const auto stt = Stt::load(path);
        ASSERT_FALSE(stt) << c.name;
        EXPECT_EQ(stt.error().message(), "Whisper modeli yüklenemedi (" + path.string() + "): " + c.reason) << c.name;
    }
    // The whole weightless model is sound, and a tensor whose values are all there is too.
    EXPECT_EQ(speech::stt::model_file_fault(test_model()), std::nullopt);
    // Eight values of two bytes each need exactly the 16 bytes given.
    test_support::write_file(dir / "one-tensor.bin", with_tensor(1, 8, 16));
    EXPECT_EQ(speech::stt::model_file_fault(dir / "one-tensor.bin"), std::nullopt);
}

TEST(SttEngine, LoadsTheTestModelAndNamesIt) {
    const auto stt = Stt::load_with(test_model(), false);
    ASSERT_TRUE(stt) << stt.error().message();
    EXPECT_EQ(stt->model_file(), "for-tests-ggml-tiny.bin");
}

TEST(SttEngine, TranscribesSilenceFromTwoThreadsAtOnce) {
    const auto stt = Stt::load(test_model());
    ASSERT_TRUE(stt) << stt.error().message();
    const std::vector<float> silence(16'000, 0.0f);
    // Both slots start as failures, so a thread that never stores its answer makes the test fail.
    // Each thread writes only its own slot, and they are read after both joins, so no lock is
    // needed.
    util::Result<std::string> results[2] = {util::fail("not run"), util::fail("not run")};
    SttOptions options = SttOptions::defaults();
    options.threads = 2;
    std::thread first([&] { results[0] = stt->transcribe_with(silence, "tr", std::nullopt, options); });
    std::thread second([&] { results[1] = stt->transcribe_with(silence, "auto", "Orlo, Sayl", options); });
    first.join();
    second.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, "");
    }
}

// A prompt far beyond what a dictionary can hold: a word of 100,000 letters (whose regular
// expression match in whisper.cpp's tokenizer overflowed the engine thread's stack) and 40,000
// short terms after it, as the whole prompt and as the short-clip prompt's first terms. Each
// transcription is answered.
TEST(SttEngine, AnyPromptIsTranscribedWithoutCrashing) {
    const auto stt = Stt::load(test_model());
    ASSERT_TRUE(stt) << stt.error().message();
    std::string prompt(100'000, 'x');
    for (int i = 0; i < 40'000; ++i) prompt += ", terim";
    const std::vector<float> second(16'000, 0.0f);
    // The clip has 16,000 samples, so the flag alone decides the form. Without it the prompt stays
    // whole at 380,000 bytes; with it the long word is the first of the twelve terms kept.
    for (const bool short_clip : {false, true}) {
        SttOptions options = SttOptions::defaults();
        options.short_clip_prompt = short_clip;
        options.threads = 2;
        const auto text = stt->transcribe_with(second, "tr", prompt, options);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, "");
    }
}

TEST(SttEngine, RefusesAnEmptySampleSlice) {
    const auto stt = Stt::load(test_model());
    ASSERT_TRUE(stt) << stt.error().message();
    // No samples at all is an error, unlike silence, which succeeds with an empty text.
    const auto text = stt->transcribe({}, "tr", std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "Transkripsiyon başarısız: Input sample buffer was empty.");
}

TEST(SttEngine, SharedContextOutlivesTheFirstHolder) {
    std::optional<Stt> copy;
    {
        const auto stt = Stt::load(test_model());
        ASSERT_TRUE(stt) << stt.error().message();
        // The first handle ends with this block, so the decode below works only if the copy keeps
        // the context alive.
        copy = *stt;
    }
    const std::vector<float> silence(16'000, 0.0f);
    SttOptions options = SttOptions::defaults();
    options.threads = 2;
    const auto text = copy->decode(silence, "tr", "", options);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "");
}

// The threads of this process.
std::size_t thread_count() {
    // Linux lists one entry per thread in this folder, so the distance between the iterators is
    // the number of threads.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// The engine computes on a team of threads; a transcription asked for from a thread of its own
// used to start another team on that thread, which stayed as long as the thread did.
TEST(SttEngine, TranscriptionsAskedForFromManyThreadsStartNoThreadsOfTheirOwn) {
    const auto stt = Stt::load(test_model());
    ASSERT_TRUE(stt) << stt.error().message();
    const std::vector<float> silence(16'000, 0.0f);
    SttOptions options = SttOptions::defaults();
    options.threads = 2;
    // This first run makes the engine start whatever threads it keeps, so that they are already
    // part of the count taken next.
    const auto first = stt->transcribe_with(silence, "tr", std::nullopt, options);
    ASSERT_TRUE(first) << first.error().message();
    const std::size_t before = thread_count();

    // Each caller stays alive, as a thread of a pool does, until every caller is counted.
    constexpr std::size_t CALLERS = 3;
    std::latch transcribed(CALLERS);
    std::latch counted(1);
    std::vector<std::jthread> callers;
    // The vector has its full size before any thread starts. It never moves, and each caller can
    // write its own element without a lock.
    std::vector<util::Result<std::string>> results(CALLERS, util::fail("not run"));
    for (std::size_t i = 0; i < CALLERS; ++i) {
        callers.emplace_back([&, i] {
            results[i] = stt->transcribe_with(silence, "tr", std::nullopt, options);
            transcribed.count_down();
            counted.wait();
        });
    }
    // Once this returns, all callers have their answers but are still held by the other latch. The
    // count then exceeds the earlier one by exactly the three callers; a helper thread left behind
    // by any of them would push it higher.
    transcribed.wait();
    EXPECT_EQ(thread_count(), before + CALLERS);
    // This must come before clear(), whose jthread destructors join: callers still waiting on the
    // latch would never end. The join in turn must come before the results are read.
    counted.count_down();
    callers.clear();
    for (const auto& result : results) ASSERT_TRUE(result) << result.error().message();
}

TEST(SttEngine, AQueuedRequestIsAnsweredOnTheEngineThreadAfterTheModelIsDropped) {
    auto stt = Stt::load(test_model());
    ASSERT_TRUE(stt) << stt.error().message();
    // The request owns its samples and texts, so nothing in it refers to the caller's memory while
    // it waits in the queue.
    speech::stt::DecodeRequest request{std::vector<float>(16'000, 0.0f), "tr", "Orlo, Sayl", SttOptions::defaults()};
    request.options.threads = 2;
    std::promise<std::pair<util::Result<std::string>, std::thread::id>> answered;
    auto answer = answered.get_future();
    stt->decode_async(std::move(request), [&answered](util::Result<std::string> text) {
        answered.set_value({std::move(text), std::this_thread::get_id()});
    });
    // Assigning a failure destroys the only handle the test holds, possibly while the request is
    // still queued or running. The answer has to arrive all the same.
    stt = util::fail("dropped");
    // The wait has a limit so that a lost answer fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    auto [text, thread] = answer.get();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "");
    EXPECT_NE(thread, std::this_thread::get_id());
}

// The answer's receiver may hold the last copy of the model: the model then ends on the engine
// thread itself, once the receiver is done.
TEST(SttEngine, AReceiverMayHoldTheLastCopyOfTheModel) {
    auto loaded = Stt::load(test_model());
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto last = std::make_shared<const Stt>(std::move(*loaded));
    // The moved-from handle is replaced too, which leaves the shared pointer as the only holder.
    loaded = util::fail("moved");
    // The plain pointer is needed because the call below moves the shared pointer into its own
    // receiver.
    const Stt* stt = last.get();
    std::promise<util::Result<std::string>> answered;
    auto answer = answered.get_future();
    // Empty samples give a quick failure, which shows that errors reach the receiver by the same
    // route as texts.
    stt->decode_async({{}, "tr", "", SttOptions::defaults()},
                      [&answered, last = std::move(last)](auto text) { answered.set_value(std::move(text)); });
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    const auto text = answer.get();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "Transkripsiyon başarısız: Input sample buffer was empty.");
}

TEST(EngineLog, WarningsAndErrorsBecomeDebugLinesOfTheFileTheRestIsDropped) {
    using speech::stt::engine_log;
    using speech::stt::EngineLogLevel;
    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());
    testing::internal::CaptureStderr();
    // A Continue piece belongs to the message before it and shares its fate: "CPU" is dropped
    // along with the debug text it completes.
    engine_log(EngineLogLevel::Info, "whisper_init_from_file: loading model\n");
    engine_log(EngineLogLevel::Debug, "ggml_backend: ");
    engine_log(EngineLogLevel::Continue, "CPU\n");
    // Three pieces make one line, since the message ends only at the line feed in the last.
    engine_log(EngineLogLevel::Warn, "whisper_model_load: ");
    engine_log(EngineLogLevel::Continue, "tensor count ");
    engine_log(EngineLogLevel::Continue, "differs\n");
    engine_log(EngineLogLevel::Error, "whisper_full: first\nsecond\n");
    // A message without a line feed still becomes a line of its own, and the Info message after it
    // is not joined to it. The blank error that follows leaves no line at all.
    engine_log(EngineLogLevel::Warn, "no line feed");
    engine_log(EngineLogLevel::Info, "whisper_print_timings: total 1 ms\n");
    engine_log(EngineLogLevel::Error, "  \n");
    const std::string err = testing::internal::GetCapturedStderr();

    // In the engine's own words: for the log file only.
    EXPECT_EQ(err, "");
    const std::string log = test_support::read_file(util::paths::log_file_under(home.path()));
    std::vector<std::string> messages;
    // Each log line has "] [" just before its level. Starting two characters later keeps the
    // bracket of "[DEBUG]", and the length stops short of the line feed, so whatever stands before
    // the level is left out of the comparison.
    for (std::size_t at = 0; (at = log.find("] [", at)) != std::string::npos; ++at) {
        std::size_t end = log.find('\n', at);
        messages.push_back(log.substr(at + 2, end - at - 2));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "[DEBUG] whisper.cpp: whisper_model_load: tensor count differs",
                            "[DEBUG] whisper.cpp: whisper_full: first",
                            "[DEBUG] whisper.cpp: second",
                            "[DEBUG] whisper.cpp: no line feed",
                        }));
}

TEST(EngineLog, TheEnginePrintsNothingOfItsOwn) {
    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());
    testing::internal::CaptureStderr();
    // Nothing is asserted until the capture has ended, because a failing ASSERT leaves the test at
    // once and would leave stderr captured.
    const auto missing = Stt::load(home / "ggml-base.bin");
    const auto stt = Stt::load(test_model());
    util::Result<std::string> text = util::fail("not run");
    // Two threads are enough to run every stage of the engine's decoding.
    SttOptions options = SttOptions::defaults();
    options.threads = 2;
    // The load has not been asserted yet, so the handle is tested before use; otherwise the text
    // keeps its "not run" failure.
    if (stt) text = stt->transcribe_with(std::vector<float>(16'000, 0.0f), "tr", std::nullopt, options);
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_FALSE(missing);
    ASSERT_TRUE(stt) << stt.error().message();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(err, "");
    // A missing model is refused before the engine is asked, in the program's own words; what the
    // engine says of the weightless model ("assuming empty model for testing") is in the log file.
    EXPECT_EQ(missing.error().message(),
              "Whisper modeli yüklenemedi (" + (home / "ggml-base.bin").string() + "): model dosyası yok");
    const std::string log = test_support::read_file(util::paths::log_file_under(home.path()));
    EXPECT_THAT(log, testing::HasSubstr("[DEBUG] whisper.cpp: "));
    // Such words in the log would mean the engine had been asked to open the missing file.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("failed to open")));
}

}  // namespace
