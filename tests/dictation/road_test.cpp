// The whole road of a dictation on the headless desktop: the trigger, the microphone (a
// PulseAudio pipe source of the test's own, fed with espeak-ng speech or exact sample counts),
// the scripted speech engine, the dictionary, fillers and snippets, the language-model server
// (a loopback peer), the paste into the GTK target application, and the history in a real
// SQLite file with its audio folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "audio/export.hpp"
#include "audio/pipeline.hpp"
#include "commands/dictation.hpp"
#include "commands/processing.hpp"
#include "network/completion.hpp"
#include "network/support/http_peer.hpp"
#include "platform/apps.hpp"
#include "platform/desktop.hpp"
#include "platform/paste.hpp"
#include "state/app_state.hpp"
#include "state/session.hpp"
#include "storage/sqlite.hpp"
#include "support/pulse_server.hpp"
#include "support/recording_host.hpp"
#include "support/run_program.hpp"
#include "support/store_lock.hpp"
#include "support/temp.hpp"
#include "support/test_model.hpp"
#include "util/fd.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace desktop_test;
using test_support::PulseDevice;
using test_support::PulseServer;
using test_support::RecordingHost;

// Answers a fixed text for every recording, after an optional number of empty warm-up calls.
class ScriptedEngine final : public audio::streaming::Transcriber {
public:
    explicit ScriptedEngine(std::string text) : text_(std::move(text)) {}
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        // The model's warm-up decodes one second of exact silence: it hears nothing.
        if (std::ranges::all_of(samples, [](float s) { return s == 0.0f; })) return std::string();
        std::scoped_lock lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::scoped_lock lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The first column of every row of a query on the store file.
std::vector<std::string> column(const fs::path& db, const std::string& sql) {
    auto connection = storage::sqlite::Connection::open(db, storage::sqlite::Connection::READ_WRITE_FLAGS).value();
    auto statement = connection.prepare(sql).value();
    std::vector<std::string> values;
    while (statement.step().value_or(false)) {
        if (statement.is_null(0)) {
            values.push_back("NULL");
        } else if (auto number = statement.integer(0)) {
            values.push_back(std::to_string(*number));
        } else {
            values.push_back(statement.text(0).value_or("?"));
        }
    }
    return values;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Turkish speech from espeak-ng as signed 16-bit samples at `rate`.
std::vector<std::int16_t> speech(const fs::path& dir, const std::string& words, unsigned rate) {
    auto wav = dir / "speech.wav";
    auto raw = dir / "speech.raw";
    auto spoken = test_support::run_program({"espeak-ng", "-v", "tr", "-w", wav.string(), words});
    EXPECT_EQ(spoken.status, 0) << spoken.err;
    auto converted = test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.string(),
                                                "-f", "s16le", "-ac", "1", "-ar", std::to_string(rate), raw.string()});
    EXPECT_EQ(converted.status, 0) << converted.err;
    std::string bytes = test_support::read_file(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// How many times each file of a folder was closed after a write, as inotify reports it.
class ClosedWrites {
public:
    explicit ClosedWrites(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), dir.c_str(), IN_CLOSE_WRITE), 0);
    }
    std::size_t of(const std::string& name) {
        alignas(inotify_event) char buffer[16'384];
        ssize_t n = 0;
        while ((n = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) ++counts_[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return counts_[name];
    }

private:
    util::UniqueFd fd_;
    std::map<std::string, std::size_t> counts_;
};

class Road : public testing::Test {
protected:
    void SetUp() override {
        network::completion::set_server_base(model_server_.base_url());
        model_server_.on("GET", "/api/tags", test_support::Reply::json(200, R"({"models":[]})"));
    }
    void TearDown() override {
        network::completion::set_server_base(std::string(network::completion::DEFAULT_SERVER));
        // Every background job of the dictations (saves, lossless copies) ends before the
        // folders go away.
        if (state_) {
            EXPECT_TRUE(wait_until([&] { return state_->pending_jobs->load() == 0; }, 60s));
        }
    }

    // The microphone: one pipe source at `rate`, fed by the test.
    void microphone(unsigned rate) {
        pulse_ = std::make_unique<PulseServer>(std::vector<PulseDevice>{
            PulseDevice::pipe(fifos_, "mic", "Test Mikrofonu", rate), PulseDevice::default_source("mic")});
        ASSERT_TRUE(pulse_->ready()) << pulse_->log();
        feeder_ = std::make_unique<test_support::PipeFeeder>((fifos_ / "mic.fifo").string());
        ASSERT_TRUE(feeder_->open());
        rate_ = rate;
    }

    // The application with the scripted engine, or with the given model loader.
    void start_app(const std::function<void(settings::Settings&)>& tweak = {},
                   std::optional<state::ModelLoader> load_model = std::nullopt) {
        auto data = util::paths::data_dir_under(home_.path());
        auto engine = engine_;
        auto loader = load_model.value_or([engine](const fs::path&) -> util::Result<state::SpeechModel> {
            return state::SpeechModel{engine, "ggml-test.bin"};
        });
        fs::create_directories(data);
        auto created = state::AppState::create(data / "models/ggml-test.bin", data / "models",
                                               util::paths::store_in(data), data / "audio", loader);
        ASSERT_TRUE(created) << created.error().message();
        state_ = *created;
        state_->settings.with([&](settings::Settings& settings) {
            // Streaming lets the test see exactly how much audio the recorder has taken.
            settings.streaming_stt = true;
            if (tweak) tweak(settings);
        });
        app_ = {host_, state_};
    }

    fs::path db_path() const { return util::paths::store_in(util::paths::data_dir_under(home_.path())); }
    fs::path audio_dir() const { return state_->audio_dir; }

    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& event : host_->events()) n += event.name == name;
        return n;
    }

    // One keyboard dictation: press, the samples reach the recorder, release. Returns the session.
    std::shared_ptr<state::DictationSession> dictate(const std::vector<std::int16_t>& samples, bool organise = false,
                                                     bool paste = true) {
        std::size_t started = count("recording-started");
        commands::begin_recording(app_, paste, organise);
        EXPECT_TRUE(host_->wait_for_event("recording-started", started + 1));
        auto session = state_->session.get();
        if (!feeder_ || !session) {
            ADD_FAILURE() << "no microphone or no dictation";
            return session;
        }
        feeder_->write(samples);
        std::size_t expected =
            audio::pipeline::resample_linear(std::vector<float>(samples.size()), rate_, 16'000).size();
        // The last sample or two are computed only when the recording closes.
        EXPECT_TRUE(wait_until([&] { return session->segment_queue->received() + 2 >= expected; }, 10s));
        commands::request_finish(app_);
        return session;
    }

    // How often the log holds the failed dictation's WARN line with its number and reason.
    std::size_t failure_lines(const state::DictationSession& session, const std::string& message) const {
        const std::string log = test_support::read_file(util::paths::log_file_under(home_.path()));
        const std::string line =
            "[WARN] [orlosayl] dikte başarısız (oturum " + std::to_string(session.seq()) + "): " + message + "\n";
        std::size_t found = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
        return found;
    }

    bool wait_done(std::size_t dictations) const { return host_->wait_for_event("history-updated", dictations, 60s); }

    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    test_support::TempDir fifos_;
    test_support::HttpPeer model_server_;
    std::unique_ptr<PulseServer> pulse_;
    std::unique_ptr<test_support::PipeFeeder> feeder_;
    unsigned rate_ = 16'000;
    std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>("eee şey toplantı yarın");
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::shared_ptr<state::AppState> state_;
    commands::App app_;
};

TEST_F(Road, SpeechBecomesCleanedTextInTheTargetAndAHistoryRowWithItsAudio) {
    microphone(48'000);
    start_app();
    ClosedWrites writes(audio_dir());
    ASSERT_TRUE(state_->db->add_snippet("yarın", "yarın saat onda"));
    TargetApp target;
    ASSERT_TRUE(target.wait_mapped());
    ASSERT_TRUE(wait_until([&] { return platform::frontmost_app().pid == target.pid(); }));

    auto session = dictate(speech(fifos_.path(), "toplantı yarın", 48'000));
    ASSERT_TRUE(wait_done(1));
    EXPECT_TRUE(target.wait_value("text", "toplantı yarın saat onda"));

    const std::string where = " FROM entries WHERE id = '" + session->id + "'";
    EXPECT_EQ(column(db_path(), "SELECT content" + where), std::vector<std::string>{"toplantı yarın saat onda"});
    EXPECT_EQ(column(db_path(), "SELECT raw_content" + where), std::vector<std::string>{"eee şey toplantı yarın"});
    EXPECT_EQ(column(db_path(), "SELECT tier" + where), std::vector<std::string>{"direct"});
    EXPECT_EQ(column(db_path(), "SELECT audio_device" + where), std::vector<std::string>{"Test Mikrofonu"});
    EXPECT_NE(column(db_path(), "SELECT total_ms" + where), std::vector<std::string>{"NULL"});

    // The speech copy: canonical 44-byte header, 16 kHz mono 16-bit.
    auto wav = audio_dir() / (session->id + ".wav");
    std::string bytes = test_support::read_file(wav);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    std::uint32_t rate = 0;
    std::memcpy(&rate, bytes.data() + 24, 4);
    EXPECT_EQ(rate, 16'000u);
    EXPECT_EQ(column(db_path(), "SELECT audio_path" + where), std::vector<std::string>{wav.string()});
    // Written once, before the transcription; the history entry points at that file.
    EXPECT_EQ(writes.of(wav.filename().string()), 1u);

    // The lossless copy at the microphone's rate, and nothing temporary left beside it.
    auto flac = audio_dir() / (session->id + ".flac");
    ASSERT_TRUE(wait_until([&] { return state_->pending_jobs->load() == 0; }, 60s));
    EXPECT_EQ(audio::export_::flac_sample_rate(flac), 48'000u);
    EXPECT_EQ(files_in(audio_dir()), (std::vector<std::string>{session->id + ".flac", session->id + ".wav"}));

    auto names = host_->event_names();
    auto at = [&](std::string_view name) { return std::ranges::find(names, name) - names.begin(); };
    EXPECT_LT(at("session-started"), at("recording-started"));
    EXPECT_LT(at("recording-started"), at("recording-stopped"));
    EXPECT_LT(at("recording-stopped"), at("overlay-processing"));
    EXPECT_LT(at("overlay-processing"), at("paste-status"));
    EXPECT_LT(at("paste-status"), at("final-transcript"));
    EXPECT_LT(at("final-transcript"), at("history-updated"));
}

std::vector<std::int16_t> tone(std::size_t count) { return test_support::tone(count, 16'000); }

// While another program holds the store's write lock, the corrected text is pasted at once; the
// correction's dictionary hit and the history row are written once the lock is let go.
TEST_F(Road, WhileAnotherProgramHoldsTheStoreTheTextIsPastedAndItsDictionaryHitCountedAfterwards) {
    microphone(16'000);
    start_app();
    ASSERT_TRUE(state_->db->upsert_dict_word("Kubernetes", "kubernetis", std::nullopt, std::nullopt, std::nullopt));
    engine_->set("kubernetis kuruldu");
    TargetApp target;
    ASSERT_TRUE(target.wait_mapped());
    ASSERT_TRUE(wait_until([&] { return platform::frontmost_app().pid == target.pid(); }));

    test_support::StoreLock lock(db_path());
    ASSERT_TRUE(lock.held()) << lock.output();
    auto session = dictate(tone(16'000));
    // The hit is written after the paste and waits for the lock (for the store's busy time-out
    // of 5 s): the lock is let go as soon as the paste is reported.
    ASSERT_TRUE(host_->wait_for_event("paste-status", 1, 60s));
    lock.release();
    EXPECT_TRUE(target.wait_value("text", "Kubernetes kuruldu"));
    ASSERT_TRUE(wait_done(1));

    EXPECT_EQ(column(db_path(), "SELECT hits FROM dictionary WHERE term = 'Kubernetes'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(column(db_path(), "SELECT content FROM entries WHERE id = '" + session->id + "'"),
              std::vector<std::string>{"Kubernetes kuruldu"});
}

std::vector<util::Json> payloads(const RecordingHost& host, std::string_view name) {
    std::vector<util::Json> found;
    for (const auto& event : host.events()) {
        if (event.name == name) found.push_back(event.payload);
    }
    return found;
}

std::string generated(std::string_view response) { return util::Json({{"response", response}, {"done", true}}).dump(); }

TEST_F(Road, OverlappingDictationsPasteInTheOrderTheyStarted) {
    microphone(16'000);
    start_app();
    TargetApp target;
    ASSERT_TRUE(target.wait_mapped());
    ASSERT_TRUE(wait_until([&] { return platform::frontmost_app().pid == target.pid(); }));
    // The first dictation is organised by a server that takes 5 s to answer.
    model_server_.on("POST", "/api/generate", test_support::Reply::json(200, generated("Birinci metin."), 5s));
    engine_->set("birinci metin");

    auto first = dictate(tone(16'000), true);
    ASSERT_TRUE(host_->wait_for([](const auto& events) {
        return std::ranges::any_of(events, [](const auto& e) {
            return e.name == "overlay-processing" && e.payload.value("stage", "") == "organizing";
        });
    }));
    engine_->set("ikinci");
    auto second = dictate(tone(16'000));
    ASSERT_TRUE(wait_done(2));

    EXPECT_TRUE(target.wait_value("text", "Birinci metin.ikinci"));
    auto statuses = payloads(*host_, "paste-status");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0]["session_id"], first->id);
    EXPECT_EQ(statuses[1]["session_id"], second->id);
    EXPECT_LT(first->seq(), second->seq());
    EXPECT_EQ(column(db_path(), "SELECT tier FROM entries WHERE id = '" + first->id + "'"),
              std::vector<std::string>{"organize"});
}

TEST_F(Road, AnUnavailableModelServerKeepsTheCleanedTextAndSaysSo) {
    microphone(16'000);
    start_app();
    network::completion::set_server_base("http://127.0.0.1:9");
    ASSERT_TRUE(state_->db->add_snippet("yarın", "yarın saat onda"));
    auto session = dictate(tone(16'000), true, false);
    ASSERT_TRUE(wait_done(1));
    EXPECT_EQ(payloads(*host_, "organize-unavailable").size(), 1u);
    auto flashes = payloads(*host_, "overlay-flash");
    ASSERT_FALSE(flashes.empty());
    EXPECT_EQ(flashes.back()["message"], "Düzenleme yapılamadı (Ollama) — ham metin korundu");
    auto finals = payloads(*host_, "final-transcript");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]["text"], "toplantı yarın saat onda");
    EXPECT_TRUE(payloads(*host_, "paste-status").empty()) << "a window dictation is not pasted";
}

TEST_F(Road, ATranscriptOfFillersOnlyFailsWithoutHoldingUpTheNext) {
    microphone(16'000);
    start_app();
    engine_->set("eee hmm");
    auto failed = dictate(tone(16'000), false, false);
    ASSERT_TRUE(host_->wait_for_event("recording-error", 1, 60s));
    EXPECT_EQ(payloads(*host_, "recording-error")[0]["message"], "Konuşma algılanmadı.");
    EXPECT_EQ(failure_lines(*failed, "Konuşma algılanmadı."), 1u);

    engine_->set("sonraki metin");
    dictate(tone(16'000), false, false);
    ASSERT_TRUE(wait_done(1));
    EXPECT_EQ(payloads(*host_, "final-transcript").back()["text"], "sonraki metin");
    EXPECT_EQ(column(db_path(), "SELECT count(*) FROM entries WHERE id = '" + failed->id + "'"),
              std::vector<std::string>{"0"});
}

TEST_F(Road, RecordingsThatCannotBeTranscribedLeaveNoRow) {
    struct Case {
        std::vector<std::int16_t> samples;
        std::string message;  // empty: transcribed and saved
    };
    const std::string dead =
        "Mikrofondan ses gelmedi (Test Mikrofonu) — masaüstünün ses ayarlarında girişi kontrol et.";
    const std::vector<Case> cases = {
        {std::vector<std::int16_t>(32'000, 0), dead},
        {tone(3'999), "Kayıt çok kısa."},
        {tone(4'000), ""},
    };
    microphone(16'000);
    start_app();
    std::size_t errors = 0;
    std::size_t saved = 0;
    for (const auto& c : cases) {
        auto session = dictate(c.samples, false, false);
        if (c.message.empty()) {
            ASSERT_TRUE(wait_done(++saved));
            EXPECT_TRUE(fs::exists(audio_dir() / (session->id + ".wav")));
            continue;
        }
        ASSERT_TRUE(host_->wait_for_event("recording-error", ++errors, 60s));
        EXPECT_EQ(payloads(*host_, "recording-error").back()["message"], c.message);
        EXPECT_EQ(failure_lines(*session, c.message), 1u) << c.message;
        EXPECT_EQ(column(db_path(), "SELECT count(*) FROM entries WHERE id = '" + session->id + "'"),
                  std::vector<std::string>{"0"});
        if (c.message == dead) {
            EXPECT_FALSE(fs::exists(audio_dir() / (session->id + ".wav")));
        }
    }
}

// A dictation that ends without its history entry leaves no recording in the audio folder,
// whatever ended it: no model, nothing heard, only fillers heard.
TEST_F(Road, ADictationThatEndsWithoutAnEntryLeavesNoRecording) {
    struct Case {
        std::string kind;
        std::string heard;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no model", "toplantı yarın", "Whisper modeli yüklü değil."},
        {"nothing heard", "", "Konuşma algılanmadı."},
        {"only fillers", "eee hmm", "Konuşma algılanmadı."},
    };
    microphone(16'000);
    auto engine = engine_;
    auto model_placed = std::make_shared<std::atomic<bool>>(false);
    start_app({}, [engine, model_placed](const fs::path&) -> util::Result<state::SpeechModel> {
        if (!model_placed->load()) return util::fail("model yok");
        return state::SpeechModel{engine, "ggml-test.bin"};
    });
    ASSERT_FALSE(state_->stt.get());
    std::size_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        if (c.kind != "no model" && !model_placed->exchange(true)) {
            fs::create_directories(state_->models_dir);
            test_support::write_weightless_model(state_->models_dir / "ggml-base.bin");
        }
        engine_->set(c.heard);
        auto session = dictate(tone(16'000), false, false);
        ASSERT_TRUE(host_->wait_for_event("recording-error", ++errors, 60s));
        EXPECT_EQ(payloads(*host_, "recording-error").back()["message"], c.message);
        EXPECT_EQ(files_in(audio_dir()), std::vector<std::string>{});
        EXPECT_EQ(column(db_path(), "SELECT count(*) FROM entries WHERE id = '" + session->id + "'"),
                  std::vector<std::string>{"0"});
    }
}

// The application's own engine with the weightless test model. The model file is put into the
// models folder only after the start: the first dictation finds no model; the next one loads
// the file and reaches the engine, whose answer for the weightless model holds no speech.
TEST_F(Road, AModelPlacedAfterTheStartIsLoadedByTheNextDictationWhichReachesTheEngine) {
    microphone(16'000);
    // One engine thread: the engine's threads meet at a barrier after every step and wait for it
    // spinning, so with a thread per processor on a machine whose processors are all busy one
    // transcription takes minutes instead of seconds. One thread does the same work alone.
    start_app([](settings::Settings& settings) { settings.stt_threads = 1; }, state::whisper_loader());
    ASSERT_FALSE(state_->stt.get());
    const auto words = speech(fifos_.path(), "toplantı yarın", 16'000);

    auto without = dictate(words, false, false);
    ASSERT_TRUE(host_->wait_for_event("recording-error", 1, 60s));
    EXPECT_EQ(payloads(*host_, "recording-error")[0]["message"], "Whisper modeli yüklü değil.");

    fs::create_directories(state_->models_dir);
    test_support::write_weightless_model(state_->models_dir / "ggml-base.bin");
    auto with = dictate(words, false, false);
    ASSERT_TRUE(host_->wait_for_event("recording-error", 2, 120s));
    EXPECT_EQ(payloads(*host_, "recording-error")[1]["message"], "Konuşma algılanmadı.");
    const auto model = state_->stt.get();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->model_file, "ggml-base.bin");
    const std::string log = test_support::read_file(util::paths::log_file_under(home_.path()));
    EXPECT_THAT(log, testing::HasSubstr("[orlovoice] model yüklendi: ggml-base.bin"));
    // The engine's own load report: the file holds no weights.
    EXPECT_THAT(log, testing::HasSubstr("whisper.cpp: whisper_model_load: WARN no tensors loaded from model file"));
    for (const auto& session : {without, with}) {
        EXPECT_EQ(column(db_path(), "SELECT count(*) FROM entries WHERE id = '" + session->id + "'"),
                  std::vector<std::string>{"0"});
    }
}

TEST_F(Road, ADictationAddressedToTheCompanionIsHandedOverNotPasted) {
    test_support::HttpPeer companion;
    companion.on("POST", "/activate", test_support::Reply::json(200, "{}"));
    companion.on("POST", "/dictation", test_support::Reply::json(200, "{}"));
    microphone(16'000);
    start_app([&](settings::Settings& settings) {
        settings.ostrel_enabled = true;
        settings.ostrel_url = companion.base_url();
    });
    engine_->set("Ostrel, şey ışıkları aç");
    auto session = dictate(tone(16'000));
    ASSERT_TRUE(wait_done(1));

    auto statuses = payloads(*host_, "ostrel-status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]["ok"], true);
    EXPECT_TRUE(payloads(*host_, "paste-status").empty());
    bool handed = false;
    for (const auto& request : companion.requests()) {
        if (request.path == "/activate") handed = util::parse_json(request.body).value()["text"] == "şey ışıkları aç";
    }
    EXPECT_TRUE(handed);
    const std::string where =
        " FROM entries e JOIN sessions s ON s.id = e.session_id WHERE e.id = '" + session->id + "'";
    EXPECT_EQ(column(db_path(), "SELECT s.app_name" + where), std::vector<std::string>{"Ostrel"});
    EXPECT_EQ(column(db_path(), "SELECT e.content" + where), std::vector<std::string>{"Ostrel, şey ışıkları aç"})
        << "fillers stay in a handed-over text";
    auto log = test_support::read_file(util::paths::log_file_under(home_.path()));
    EXPECT_NE(log.find("paste_ok=false reason=ostrel"), std::string::npos);
}

TEST_F(Road, APasswordFieldGetsNothingAndGivesNothing) {
    microphone(16'000);
    start_app([](settings::Settings& settings) { settings.capture_context = true; });
    TargetApp target({"--focus", "password"});
    ASSERT_TRUE(target.wait_mapped());
    ASSERT_TRUE(wait_until([&] { return platform::frontmost_app().pid == target.pid(); }));
    ASSERT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10s));

    auto session = dictate(tone(16'000));
    ASSERT_TRUE(wait_done(1));
    auto statuses = payloads(*host_, "paste-status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]["reason"], "secure_field");
    const std::string where =
        " FROM entries e JOIN sessions s ON s.id = e.session_id WHERE e.id = '" + session->id + "'";
    EXPECT_EQ(column(db_path(), "SELECT s.selected_text" + where), std::vector<std::string>{"NULL"});
    for (const auto& report : target.reports())
        EXPECT_FALSE(report["event"] == "changed" && report["field"] == "password") << report.dump();
}

TEST_F(Road, TheDockSwitchStoresTheSettingAndSetsTheTaskBarHint) {
    start_app();
    host_->add_window("main", host::PhysicalSize{800, 600});
    ASSERT_TRUE(commands::set_dock_visibility(app_, false));
    EXPECT_EQ(state_->db->get_setting("show_dock"), "false");
    EXPECT_FALSE(state_->settings.get().show_dock);
    ASSERT_TRUE(commands::set_dock_visibility(app_, true));
    EXPECT_EQ(host_->requests(), (std::vector<std::string>{"skip_taskbar main true", "skip_taskbar main false"}));
}

TEST_F(Road, WarmUpsAreThrottled) {
    start_app();
    model_server_.on("POST", "/api/generate", test_support::Reply::json(200, generated("")));
    commands::warm_ollama(app_);
    commands::warm_ollama(app_);
    ASSERT_TRUE(model_server_.wait_for_requests(1, 10s));
    // A failed warm-up allows the next one only 30 s later: the stamp goes back 570 s.
    state_->last_warm.set(std::nullopt);
    model_server_.on("POST", "/api/generate", test_support::Reply::text(500, "yok"));
    commands::warm_ollama(app_);
    ASSERT_TRUE(wait_until(
        [&] {
            auto last = state_->last_warm.get();
            return last && std::chrono::steady_clock::now() - *last > 500s;
        },
        10s));
    commands::warm_ollama(app_);
    auto generates =
        std::ranges::count_if(model_server_.requests(), [](const auto& r) { return r.path == "/api/generate"; });
    EXPECT_EQ(generates, 2);
}

TEST_F(Road, AnAudioFileIsConvertedTranscribedAndSavedWithoutTheMicrophone) {
    start_app();
    auto wav = fifos_ / "dropped file.wav";
    ASSERT_EQ(test_support::run_program({"espeak-ng", "-v", "tr", "-w", wav.string(), "merhaba"}).status, 0);
    struct Case {
        fs::path source;
        std::optional<std::string> error;
    };
    auto broken = fifos_ / "-bozuk.wav";
    test_support::write_file(broken, "RIFF değil");
    for (const Case& c : {Case{wav, std::nullopt}, Case{broken, "Ses dosyası dönüştürülemedi"}}) {
        auto session = state::DictationSession::create(state_->settings.get(), false, state::Finishing{false},
                                                       state_->paste_queue, state_->stt.get());
        auto result = asio::co_spawn(
                          util::runtime::blocking_pool(),
                          commands::process_dictation(app_, session, c.source, std::chrono::steady_clock::now(), false),
                          asio::use_future)
                          .get();
        EXPECT_TRUE(std::holds_alternative<state::Ended>(session->phase.get()));
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, "toplantı yarın");
        EXPECT_EQ(column(db_path(), "SELECT audio_device FROM entries WHERE id = '" + session->id + "'"),
                  std::vector<std::string>{"dosya"});
    }
    EXPECT_EQ(payloads(*host_, "recording-stopped").size(), 0u);
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("orlosayl-")) << entry.path();
    // The converted copies lived among the program's private temporaries, and are gone.
    const fs::path temporaries = audio_dir().parent_path() / "tmp";
    EXPECT_EQ(fs::status(temporaries).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& run : fs::directory_iterator(temporaries)) {
        EXPECT_EQ(files_in(run.path()), std::vector<std::string>{".kilit"}) << run.path();
    }
}

TEST_F(Road, ATerminalGetsItsTextOnOneLine) {
    microphone(16'000);
    start_app();
    engine_->set("ilk satır\n\n  ikinci satır  ");
    TargetApp terminal({"--terminal", "--class", "kitty"});
    ASSERT_TRUE(terminal.wait_mapped());
    ASSERT_TRUE(wait_until([&] { return platform::frontmost_app().pid == terminal.pid(); }));
    dictate(tone(16'000));
    ASSERT_TRUE(wait_done(1));
    EXPECT_TRUE(terminal.wait_value("text", "ilk satır ikinci satır"));
    EXPECT_TRUE(terminal.wait_report([](const nlohmann::json& r) {
        return r["event"] == "key" && r["key"] == "v" && r["control"] == true && r["shift"] == true;
    })) << "terminals paste with Control+Shift+V";
}

TEST_F(Road, AReleaseBeforeTheMicrophoneOpensFinishesOnceItDoes) {
    microphone(16'000);
    start_app();
    commands::begin_recording(app_, true, false);
    commands::request_finish(app_);  // before the recording thread has opened the microphone
    commands::request_finish(app_);  // a second release changes nothing
    ASSERT_TRUE(host_->wait_for_event("recording-error", 1, 60s));
    auto names = host_->event_names();
    EXPECT_EQ(std::ranges::count(names, "recording-started"), 1) << "the recording is still reported";
    EXPECT_EQ(std::ranges::count(names, "recording-stopped"), 1) << "and processed exactly once";
    auto session = state_->session.get();
    EXPECT_TRUE(wait_until([&] { return std::holds_alternative<state::Ended>(session->phase.get()); }));
    EXPECT_FALSE(session->typed_context.get()) << "no context is read for a stop that was pending";
}

TEST_F(Road, APressWhileRecordingIsIgnored) {
    microphone(16'000);
    start_app();
    commands::request_finish(app_);  // no session yet: nothing happens
    EXPECT_TRUE(host_->events().empty());
    commands::begin_recording(app_, true, false);
    ASSERT_TRUE(host_->wait_for_event("recording-started", 1));
    auto first = state_->session.get();
    commands::begin_recording(app_, true, true);
    EXPECT_EQ(state_->session.get(), first);
    EXPECT_EQ(count("session-started"), 1u);
    EXPECT_FALSE(first->post_edit.get());
}

TEST_F(Road, AMicrophoneThatDoesNotOpenEndsTheDictationWithItsReason) {
    test_support::ScopedEnv no_server("PULSE_SERVER", "unix:" + (fifos_ / "yok.sock").string());
    start_app();
    commands::begin_recording(app_, true, false);
    ASSERT_TRUE(host_->wait_for_event("recording-error", 1, 30s));
    std::string message = payloads(*host_, "recording-error")[0]["message"];
    EXPECT_TRUE(message.starts_with("Mikrofon açılamadı — ")) << message;
    auto session = state_->session.get();
    EXPECT_EQ(failure_lines(*session, message), 1u);
    EXPECT_TRUE(std::holds_alternative<state::Ended>(session->phase.get()));
    EXPECT_TRUE(session->paste_ticket.completed()) << "the dictations behind it are not held up";
    EXPECT_EQ(count("recording-started"), 0u);
}

// The fn key on the real X server: a spare keycode is mapped to XF86Fn and pressed through
// XTEST, with Shift and Control from the keyboard.
class FnRoad : public Road {
protected:
    void SetUp() override {
        Road::SetUp();
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        for (int code = max_code; code >= min_code && fn_ == 0; --code) {
            if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) == NoSymbol)
                fn_ = static_cast<KeyCode>(code);
        }
        ASSERT_NE(fn_, 0);
        KeySym sym = 0x100811D0;  // XF86Fn
        XChangeKeyboardMapping(display_, fn_, 1, &sym, 1);
        XSync(display_, False);
    }
    void TearDown() override {
        for (KeyCode code : {fn_, shift(), control()}) key(code, false);
        KeySym none = NoSymbol;
        if (fn_ != 0) XChangeKeyboardMapping(display_, fn_, 1, &none, 1);
        XCloseDisplay(display_);
        Road::TearDown();
    }
    void key(KeyCode code, bool press) {
        if (code == 0) return;
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        XSync(display_, False);
    }
    KeyCode shift() const { return XKeysymToKeycode(display_, XK_Shift_L); }
    KeyCode control() const { return XKeysymToKeycode(display_, XK_Control_R); }

    Display* display_ = nullptr;
    KeyCode fn_ = 0;
};

TEST_F(FnRoad, FnStartsAndEndsDictationsAndShiftOrControlOrganise) {
    microphone(16'000);
    start_app();
    auto listener = commands::listen_fn_key(app_);
    ASSERT_TRUE(listener);

    // fn with Shift already held: an organised dictation.
    key(shift(), true);
    key(fn_, true);
    ASSERT_TRUE(host_->wait_for_event("recording-started", 1));
    auto first = state_->session.get();
    EXPECT_TRUE(first->post_edit.get());
    key(fn_, false);
    key(shift(), false);
    ASSERT_TRUE(wait_until([&] { return !first->is_active(); }));

    // fn alone, then Control while fn is held and the dictation records: organised from then on.
    key(fn_, true);
    ASSERT_TRUE(host_->wait_for_event("recording-started", 2));
    auto second = state_->session.get();
    ASSERT_NE(second, first);
    EXPECT_FALSE(second->post_edit.get());
    key(control(), true);
    ASSERT_TRUE(wait_until([&] { return second->post_edit.get(); }));
    key(control(), false);
    key(fn_, false);
    ASSERT_TRUE(wait_until([&] { return !second->is_active(); }));

    // With fn dictation off a press starts nothing, but the release still finishes a
    // dictation started by the push-to-talk shortcut.
    state_->settings.with([](settings::Settings& settings) { settings.fn_enabled = false; });
    commands::begin_recording(app_, true, false);
    ASSERT_TRUE(host_->wait_for_event("recording-started", 3));
    auto third = state_->session.get();
    key(fn_, true);
    key(fn_, false);
    ASSERT_TRUE(wait_until([&] { return !third->is_active(); }));
    EXPECT_EQ(state_->session.get(), third) << "no dictation started while fn dictation is off";
}

TEST_F(FnRoad, RightControlHeldAloneDictatesAndAKeyCombinationDoesNot) {
    microphone(16'000);
    start_app();
    auto listener = commands::listen_fn_key(app_);
    ASSERT_TRUE(listener);

    // Right Control held alone: a dictation that is transcribed, pasted and saved on release.
    // (The keys go through XTEST as xdotool's do; xdotool itself would press Left Control with
    // Right Control, which organises.)
    key(control(), true);
    ASSERT_TRUE(host_->wait_for_event("recording-started", 1));
    auto first = state_->session.get();
    EXPECT_FALSE(first->post_edit.get());
    auto samples = tone(16'000);
    feeder_->write(samples);
    EXPECT_TRUE(wait_until([&] { return first->segment_queue->received() + 2 >= samples.size(); }, 10s));
    key(control(), false);
    ASSERT_TRUE(wait_done(1));
    EXPECT_EQ(column(db_path(), "SELECT count(*) FROM entries"), std::vector<std::string>{"1"});

    // Ctrl+C with Right Control: no dictation. The keys go to the server in one batch, so the
    // combination is complete long before the hold is over, however busy the machine.
    KeyCode c = XKeysymToKeycode(display_, XK_c);
    for (auto [code, press] : {std::pair{control(), true}, {c, true}, {c, false}, {control(), false}})
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XSync(display_, False);

    // Held again: the next dictation is the second one, so the combination started none. Shift
    // while it records asks for it to be organised; then a key joins Right Control, which
    // makes the press a key combination after all: the dictation is dropped without a trace.
    key(control(), true);
    ASSERT_TRUE(host_->wait_for_event("recording-started", 2));
    EXPECT_EQ(count("session-started"), 2u);
    auto second = state_->session.get();
    ASSERT_NE(second, first);
    EXPECT_FALSE(second->post_edit.get());
    key(shift(), true);
    ASSERT_TRUE(wait_until([&] { return second->post_edit.get(); }));
    key(shift(), false);
    std::size_t hidden = count("overlay-hide");
    key(c, true);
    key(c, false);
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<state::Ended>(second->phase.get()); }));
    EXPECT_TRUE(host_->wait_for_event("overlay-hide", hidden + 1));
    EXPECT_TRUE(second->paste_ticket.completed());
    key(control(), false);

    // The next dictation (push-to-talk) is pasted and saved; the dropped one never was.
    dictate(tone(16'000));
    ASSERT_TRUE(wait_done(2));
    EXPECT_EQ(count("recording-stopped"), 2u);
    EXPECT_EQ(count("final-transcript"), 2u);
    EXPECT_EQ(column(db_path(), "SELECT count(*) FROM entries"), std::vector<std::string>{"2"});
}

TEST_F(Road, WithoutAnXServerTheFnKeyIsReportedAndPushToTalkStillWorks) {
    microphone(16'000);
    start_app();
    {
        test_support::ScopedEnv no_display("DISPLAY", std::nullopt);
        EXPECT_FALSE(commands::listen_fn_key(app_));
    }
    auto log = test_support::read_file(util::paths::log_file_under(home_.path()));
    EXPECT_NE(log.find("[WARN] [orlovoice] fn-tuşu dinleyicisi kurulamadı — X sunucusu XInput2 tuş olaylarını vermiyor "
                       "olabilir. Ctrl+Shift+Space ve mikrofon düğmesi yine çalışır."),
              std::string::npos);
    dictate(tone(16'000), false, false);
    EXPECT_TRUE(wait_done(1));
}

}  // namespace
