// Re-transcription of a stored recording and the file-manager reveal: a real store and audio
// folder in a HOME of the test's own, a scripted speech engine, the language-model server as a
// loopback peer, and a recorder program standing in for the folder opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "commands/file_jobs.hpp"
#include "network/completion.hpp"
#include "network/support/http_peer.hpp"
#include "state/app_state.hpp"
#include "state/session.hpp"
#include "storage/sqlite.hpp"
#include "support/processes.hpp"
#include "support/recording_host.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "support/wav_header.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers a fixed text and remembers the length of each clip and the options it was given.
class ScriptedEngine final : public audio::streaming::Transcriber {
public:
    explicit ScriptedEngine(std::string text) : text_(std::move(text)) {}
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view,
                                     const speech::stt::SttOptions& options) const override {
        std::scoped_lock lock(mutex_);
        if (out_of_memory_) throw std::bad_alloc();
        // The model's warm-up decodes a second of exact silence; only real clips are kept.
        if (!std::ranges::all_of(samples, [](float s) { return s == 0.0f; })) {
            calls_.push_back({samples.size(), options.audio_ctx});
        }
        return text_;
    }
    struct Call {
        std::size_t samples;
        std::optional<std::int32_t> audio_ctx;
    };
    std::vector<Call> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    // Every later decode fails to allocate.
    void run_out_of_memory(bool out) {
        std::scoped_lock lock(mutex_);
        out_of_memory_ = out;
    }

private:
    bool out_of_memory_ = false;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    std::string text_;
};

std::string generated(std::string_view response) { return util::Json({{"response", response}, {"done", true}}).dump(); }

class FileJobs : public ::testing::Test {
protected:
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    test_support::HttpPeer model_server_;
    std::shared_ptr<ScriptedEngine> engine_;
    std::shared_ptr<state::AppState> state_;
    commands::App app_;

    void SetUp() override { network::completion::set_server_base(model_server_.base_url()); }
    void TearDown() override { network::completion::set_server_base(std::string(network::completion::DEFAULT_SERVER)); }

    fs::path data() const { return home_.path() / "data"; }

    // The application state, with the scripted engine as its model unless `with_model` is off.
    void start(std::string heard, bool with_model = true) {
        engine_ = std::make_shared<ScriptedEngine>(std::move(heard));
        state::ModelLoader loader = [&, with_model](const fs::path&) -> util::Result<state::SpeechModel> {
            if (!with_model) return util::fail("model yok");
            return state::SpeechModel{engine_, "scripted.bin"};
        };
        fs::create_directories(data() / "models");
        auto created = state::AppState::create(data() / "models/x.bin", data() / "models",
                                               util::paths::store_in(data()), data() / "audio", loader);
        ASSERT_TRUE(created) << created.error().message();
        state_ = *created;
        app_ = commands::App{std::make_shared<test_support::RecordingHost>(), state_};
    }

    // An entry whose recording holds `speech_samples` of tone between two seconds of silence.
    void add_entry(const std::string& id, std::optional<std::size_t> speech_samples) {
        std::optional<std::string> audio;
        if (speech_samples) {
            std::vector<float> samples(32'000, 0.0f);
            for (std::size_t i = 0; i < *speech_samples; ++i) samples.push_back(i % 2 ? 0.3f : -0.3f);
            samples.resize(samples.size() + 32'000, 0.0f);
            auto path = data() / "audio" / (id + ".wav");
            ASSERT_TRUE(audio::wav::write_wav_16k(path, samples));
            audio = path.string();
        }
        ASSERT_TRUE(state_->db->save_entry(id, "eski metin", "eski ham", "Gedit", "org.gnome.gedit", audio, 5'000, 2,
                                           std::nullopt, std::nullopt, {}));
    }

    std::vector<std::string> row(const std::string& id) const {
        auto connection = storage::sqlite::Connection::open(util::paths::store_in(data()),
                                                            storage::sqlite::Connection::READ_WRITE_FLAGS);
        auto statement = connection->prepare("SELECT content, raw_content, word_count FROM entries WHERE id = ?1");
        EXPECT_TRUE(statement->bind(1, id));
        if (!statement->step().value_or(false)) return {};
        return {statement->text(0).value_or("?"), statement->text(1).value_or("?"),
                std::to_string(statement->integer(2).value_or(-1))};
    }

    // A file dictation on the blocking pool, as the page command runs it, waited for here.
    util::Result<std::string> transcribe(const std::string& path) {
        return asio::co_spawn(util::runtime::blocking_pool(), commands::transcribe_file(app_, path), asio::use_future)
            .get();
    }

    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(state_->db->set_setting(key, value));
        state_->settings.with([&](settings::Settings& settings) {
            if (key == "format_model") settings.format_model = value;
        });
    }
};

TEST_F(FileJobs, RetranscriptionRewritesTheEntryWithoutPostEditWhenOff) {
    start(" eee yeni   metin  burada ");
    set("format_model", "off");
    ASSERT_TRUE(state_->db->add_snippet("burada", "tam burada"));
    add_entry("e1", 16'000);

    auto text = commands::retranscribe(app_, "e1");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "yeni   metin  tam burada");
    EXPECT_EQ(row("e1"), (std::vector<std::string>{"yeni   metin  tam burada", " eee yeni   metin  burada ", "4"}));
    EXPECT_TRUE(model_server_.requests().empty());
    // One second of tone plus a tenth of a second of margin on each side: a short clip.
    ASSERT_EQ(engine_->calls().size(), 1u);
    EXPECT_EQ(engine_->calls()[0].samples, 16'000u + 2 * 1'600u);
    EXPECT_EQ(engine_->calls()[0].audio_ctx, 768);
}

TEST_F(FileJobs, RetranscriptionTakesAUsablePostEditOnly) {
    struct Case {
        std::string name;
        std::string format_model;
        std::string answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"edited", "qwen3:8b", "Toplantı yarın saat onda.", "Toplantı yarın saat onda."},
        {"an empty model name still asks", "", "Toplantı **yarın**.", "Toplantı yarın."},
        {"assistant reply dropped", "qwen3:8b", "evet", "toplantı yarın saat onda"},
        {"blank answer dropped", "qwen3:8b", "  ", "toplantı yarın saat onda"},
    };
    start("toplantı yarın saat onda");
    add_entry("e1", 200'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("format_model", c.format_model);
        model_server_.on("POST", "/api/generate", test_support::Reply::json(200, generated(c.answer)));
        auto text = commands::retranscribe(app_, "e1");
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, c.expected);
        EXPECT_EQ(row("e1")[0], c.expected);
    }
    EXPECT_EQ(model_server_.requests().size(), cases.size());
    // A long clip keeps the model's full context.
    EXPECT_EQ(engine_->calls().back().audio_ctx, std::nullopt);
}

TEST_F(FileJobs, RetranscriptionFailuresLeaveTheEntryAlone) {
    struct Case {
        std::string name;
        bool model;
        std::string heard;
        std::string id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no model, no recording: the model is tested first", false, "x", "bare", "Whisper modeli yüklü değil."},
        {"no recording", true, "x", "bare", "Bu dikteye ait ses kaydı yok."},
        {"no such entry", true, "x", "yok", "Bu dikteye ait ses kaydı yok."},
        {"nothing heard", true, " \n ", "e1", "Konuşma algılanmadı."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        start(c.heard, c.model);
        set("format_model", "off");
        add_entry("e1", 16'000);
        add_entry("bare", std::nullopt);
        auto text = commands::retranscribe(app_, c.id);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), c.message);
        EXPECT_EQ(row("e1"), (std::vector<std::string>{"eski metin", "eski ham", "2"}));
    }
}

// A file job starts while the current dictation is finishing, and is refused while one is
// starting or recording, which then stays the current one.
TEST_F(FileJobs, DroppedFileWaitsForNoRecordingButForNothingElse) {
    start("dosyadan gelen metin");
    set("format_model", "off");
    const fs::path file = home_.path() / "konuşma.wav";
    std::vector<float> tone(16'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0.3f : -0.3f;
    ASSERT_TRUE(audio::wav::write_wav_16k(file, tone));

    struct Case {
        std::string name;
        state::SessionPhase phase;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"starting", state::Starting{true, false}, true},
        {"recording", state::Recording{true}, true},
        {"finishing", state::Finishing{true}, false},
        {"ended", state::Ended{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto current = state::DictationSession::create(state_->settings.get(), false, c.phase, state_->paste_queue,
                                                       state_->stt.get());
        state_->session.set(current);
        // Its output is out of the way already, so the file job does not wait for it.
        current->paste_ticket.complete();
        auto text = transcribe(file.string());
        if (c.refused) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().message(), "Orlo Sayl başka bir dikteyi kaydediyor");
            EXPECT_EQ(state_->session.get(), current);
        } else {
            ASSERT_TRUE(text) << text.error().message();
            EXPECT_EQ(*text, "dosyadan gelen metin");
            EXPECT_NE(state_->session.get(), current);
        }
    }
}

// The system's calls would end the path at its NUL byte and convert "x.wav"; the path names no
// file, and nothing starts.
TEST_F(FileJobs, ADroppedPathWithANulByteIsNotFoundBeforeASessionStarts) {
    start("dosyadan gelen metin");
    const fs::path file = home_.path() / "x.wav";
    ASSERT_TRUE(audio::wav::write_wav_16k(file, std::vector<float>(16'000, 0.3f)));
    auto text = transcribe(file.string() + std::string("\0.mp3", 5));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "Dosya bulunamadı.");
    EXPECT_EQ(state_->session.get(), nullptr);
    EXPECT_TRUE(engine_->calls().empty());
    EXPECT_TRUE(static_cast<test_support::RecordingHost&>(*app_.host).event_names().empty());
}

// Inputs that would never end, or would become more audio than any dictation, are refused with
// their text before they are converted or read; a conversion that never ends is ended at its
// bound with its converter; an allocation that fails ends the job, not the program. Each failure
// reaches the page like any other, and the next file is transcribed.
TEST_F(FileJobs, InputsThatNeverEndOrExplodeAreRefusedAndTheNextFileIsTranscribed) {
    start("dosyadan gelen metin");
    set("format_model", "off");
    const fs::path dir = home_.path() / "girdiler";
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "yazarsız.fifo").c_str(), 0600), 0);
    // 32 KB of samples at 1 Hz: 16,384 s, which 16 kHz would make 524 MB.
    test_support::write_file(dir / "1hz.wav",
                             test_support::pcm_wav_header(1, 16, 32'768) + std::string(32'768, '\x10'));
    // Four hours and a second at 8 kHz in 8-bit samples, held in a sparse file.
    constexpr std::uint32_t LONG_BYTES = (4 * 3600 + 1) * 8'000;
    test_support::write_file(dir / "uzun.wav", test_support::pcm_wav_header(8'000, 8, LONG_BYTES));
    fs::resize_file(dir / "uzun.wav", 44 + LONG_BYTES);
    // Two hours of eight channels of 32-bit floats at 384 kHz (88 GB, sparse) whose length is left
    // open: within every bound, and far more than a converter gets through in a second.
    test_support::write_file(dir / "agir.wav", test_support::wav_header(384'000, 8, 3, 32, 0xFFFF'FFFF));
    fs::resize_file(dir / "agir.wav", 44 + std::uint64_t{2 * 3600} * 384'000 * 8 * 4);
    const fs::path good = dir / "konuşma.wav";
    std::vector<float> tone(16'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0.3f : -0.3f;
    ASSERT_TRUE(audio::wav::write_wav_16k(good, tone));
    // Lists that would make the converter read other files than the one given: an ffconcat list
    // naming the sibling recording and a playlist whose only part is a FIFO nobody writes.
    test_support::write_file(dir / "liste.ffconcat", "ffconcat version 1.0\nfile konuşma.wav\n");
    test_support::write_file(dir / "liste.wav", "ffconcat version 1.0\nfile konuşma.wav\n");
    ASSERT_EQ(::mkfifo((dir / "parca.ts").c_str(), 0600), 0);
    test_support::write_file(dir / "askida.m3u8",
                             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nparca.ts\n#EXT-X-ENDLIST\n");
    // 32 KB at 2 Hz: 16,384 samples the rate would make 8,192 s.
    test_support::write_file(dir / "2hz.wav",
                             test_support::pcm_wav_header(2, 16, 32'768) + std::string(32'768, '\x10'));
    // A data chunk declaring a mebibyte in a file of 32 KB.
    test_support::write_file(dir / "yalanci.wav",
                             test_support::pcm_wav_header(16'000, 16, 1 << 20) + std::string(32'768, '\x10'));

    struct Case {
        std::string name;
        fs::path path;
        std::string message;
        bool out_of_memory = false;
        bool short_bound = false;  // the converter gets a second instead of a minute
    };
    const std::string not_a_file(audio::wav::NOT_A_FILE_TEXT);
    const std::string too_long(audio::wav::TOO_LONG_TEXT);
    const std::string not_a_container(audio::export_::NOT_A_CONTAINER_TEXT);
    const std::vector<Case> cases = {
        {"a FIFO without a writer", dir / "yazarsız.fifo", not_a_file},
        {"a device without an end", "/dev/urandom", not_a_file},
        {"a folder", dir, not_a_file},
        {"a WAV at 1 Hz", dir / "1hz.wav", "Desteklenmeyen örnekleme hızı: 1 Hz (8000 ile 384000 Hz arası okunur)"},
        {"a WAV declaring and holding four hours and a second", dir / "uzun.wav", too_long},
        {"a WAV at 2 Hz", dir / "2hz.wav", "Desteklenmeyen örnekleme hızı: 2 Hz (8000 ile 384000 Hz arası okunur)"},
        {"a WAV whose data chunk declares more than the file holds", dir / "yalanci.wav",
         "Bozuk WAV dosyası: veri bölümü 1048576 bayt diyor, dosyada 32768 bayt var"},
        {"an ffconcat list naming a sibling file", dir / "liste.ffconcat", not_a_container},
        {"an ffconcat list named like a WAV", dir / "liste.wav", not_a_container},
        {"a playlist whose part never comes", dir / "askida.m3u8", not_a_container},
        {"a conversion longer than its bound", dir / "agir.wav",
         "Ses dosyası dönüştürülemedi: dönüştürme 1 sn içinde bitmedi", false, true},
        {"an allocation that fails", good, "Ses dosyası için bellek yetmedi.", true},
    };
    std::size_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->run_out_of_memory(c.out_of_memory);
        audio::export_::set_conversion_bound(c.short_bound ? 1s : 60s, c.short_bound ? 0s : 4s);
        auto text = transcribe(c.path.string());
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), c.message);
        auto reported = std::static_pointer_cast<test_support::RecordingHost>(app_.host);
        ASSERT_TRUE(reported->wait_for_event("recording-error", ++errors));
    }
    audio::export_::set_conversion_bound(60s, 4s);
    EXPECT_TRUE(test_support::processes_naming(dir.string()).empty()) << "a converter outlived its job";

    engine_->run_out_of_memory(false);
    auto text = transcribe(good.string());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "dosyadan gelen metin");
}

// A WAV's declared rate is held to the reader's bounds before anything is converted or allocated:
// 32 KB declaring a few hertz would become hours of speech. 8 kHz is read as the two seconds it
// holds.
TEST_F(FileJobs, DeclaredRatesBelowEightKilohertzAreRefusedAndEightKilohertzIsTranscribed) {
    start("dosyadan gelen metin");
    set("format_model", "off");
    struct Case {
        std::uint32_t rate;
        bool refused;
    };
    const Case cases[] = {{1, true}, {2, true}, {7'999, true}, {8'000, false}};
    std::size_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const fs::path file = home_.path() / fmt::format("{}hz.wav", c.rate);
        test_support::write_file(file, test_support::pcm_wav_header(c.rate, 16, 32'768) + std::string(32'768, '\x10'));
        auto text = transcribe(file.string());
        if (c.refused) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().message(),
                      fmt::format("Desteklenmeyen örnekleme hızı: {} Hz (8000 ile 384000 Hz arası okunur)", c.rate));
            auto reported = std::static_pointer_cast<test_support::RecordingHost>(app_.host);
            ASSERT_TRUE(reported->wait_for_event("recording-error", ++errors));
            EXPECT_TRUE(engine_->calls().empty());
            continue;
        }
        ASSERT_TRUE(text) << text.error().message();
        // 16,384 samples at 8 kHz: 2,048 ms, twice as many samples at 16 kHz.
        ASSERT_EQ(engine_->calls().size(), 1u);
        EXPECT_NEAR(static_cast<double>(engine_->calls()[0].samples), 32'768.0, 160.0);
        auto history = state_->db->history(10);
        ASSERT_TRUE(history);
        ASSERT_EQ(history->size(), 1u);
        EXPECT_NEAR(static_cast<double>(history->front().duration_ms.value_or(-1)), 2'048.0, 10.0);
    }
}

// The reveal goes to the file manager on the session bus, else to the folder opener: here a
// recorder script on a bus name nobody owns.
TEST_F(FileJobs, RevealRefusesWhatIsNotAnExistingAbsolutePathAndOpensTheFolderOtherwise) {
    const fs::path file = home_.path() / "dışa aktarım" / "kayıt.wav";
    fs::create_directories(file.parent_path());
    test_support::write_file(file, "RIFF");
    const fs::path log = home_.path() / "opened.txt";
    const fs::path recorder = home_.path() / "opener";
    test_support::write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + log.string() + ".tmp\" && mv \"" +
                                           log.string() + ".tmp\" \"" + log.string() + "\"\n");
    ::chmod(recorder.c_str(), 0755);
    commands::set_reveal_targets("org.orlosayl.test.NoFileManager", recorder.string());

    const fs::path cwd = fs::current_path();
    fs::current_path(home_.path());
    for (const std::string& path :
         std::vector<std::string>{"", "dışa aktarım/kayıt.wav", (home_.path() / "yok.wav").string(),
                                  file.string() + std::string("\0/../../x", 9)}) {
        auto revealed = commands::reveal_in_finder(path);
        ASSERT_FALSE(revealed) << path;
        EXPECT_EQ(revealed.error().message(), "Dosya bulunamadı.");
    }
    fs::current_path(cwd);

    ASSERT_TRUE(commands::reveal_in_finder(file.string()));
    test_support::wait_until([&] { return fs::exists(log); }, 30s);
    EXPECT_EQ(test_support::read_file(log), file.parent_path().string() + "\n");
    commands::set_reveal_targets("", "");
}

// A file manager of the test's own on the session bus: ShowItems is answered and its URIs kept.
class FileManagerRecorder {
public:
    explicit FileManagerRecorder(std::string name) : name_(std::move(name)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, 30s, [&] { return owned_ || failed_; });
    }
    ~FileManagerRecorder() {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool owned() {
        std::scoped_lock lock(mutex_);
        return owned_;
    }
    std::vector<std::string> uris() {
        std::scoped_lock lock(mutex_);
        return uris_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FileManagerRecorder*>(data);
        if (std::string_view(method) == "ShowItems") {
            const gchar** uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
            std::scoped_lock lock(self->mutex_);
            for (const gchar** u = uris; u != nullptr && *u != nullptr; ++u) self->uris_.emplace_back(*u);
            g_free(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const char* XML =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
            "</method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
        static const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};
        guint object = bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                               info->interfaces[0], &VTABLE, this, nullptr, nullptr)
                           : 0;
        GVariant* reply = object ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                               "org.freedesktop.DBus", "RequestName",
                                                               g_variant_new("(su)", name_.c_str(), 4u), nullptr,
                                                               G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr)
                                 : nullptr;
        {
            std::scoped_lock lock(mutex_);
            owned_ = reply != nullptr;
            failed_ = reply == nullptr;
        }
        if (reply) g_variant_unref(reply);
        ready_.notify_all();
        if (owned_) g_main_loop_run(loop_);
        if (object) g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop_);
        g_main_context_unref(context);
    }

    std::string name_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool owned_ = false;
    bool failed_ = false;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> uris_;
};

TEST_F(FileJobs, RevealAsksTheFileManagerOnTheSessionBusToShowTheFile) {
    const fs::path file = home_.path() / "dışa aktarım" / "kayıt 1.wav";
    fs::create_directories(file.parent_path());
    test_support::write_file(file, "RIFF");
    const std::string name = "org.orlosayl.test.FileManager" + std::to_string(::getpid());
    FileManagerRecorder manager(name);
    ASSERT_TRUE(manager.owned());
    commands::set_reveal_targets(name, "/nonexistent/opener");
    ASSERT_TRUE(commands::reveal_in_finder(file.string()));
    commands::set_reveal_targets("", "");
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(manager.uris(), std::vector<std::string>{uri});
    g_free(uri);
}

}  // namespace
