// The dictation detail view in the real shell: the application's own pages in WebKitGTK, the
// real command router, store and converter on a HOME of the test's own, the recording played
// from the local-file scheme, and an export with the save panel answered through its test hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "main/ipc/invoke_handler.hpp"
#include "shell/app.hpp"
#include "shell/gtk_host.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_loop.hpp"
#include "state/app_state.hpp"
#include "storage/db.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using shell_test::run_js;
using shell_test::wait_page;

constexpr const char* ENTRY = "0f8c2d1e-5b7a-4c3d-9e21-7a6b5c4d3e2f";

// Three seconds of a tone as a 16 kHz mono 16-bit WAV, as the application stores its recordings.
void make_recording(const fs::path& file) {
    auto made = test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=3:sample_rate=16000", "-ac", "1", "-c:a",
                                           "pcm_s16le", file.string()});
    ASSERT_EQ(made.status, 0) << made.err;
}

class DetailView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        auto data = util::paths::create_data_dir();
        ASSERT_TRUE(data) << data.error().chain();
        data_ = *data;
        {
            // A user who finished the first-run wizard: the window opens on the home page.
            auto db = storage::db::Db::open(util::paths::store_in(data_));
            ASSERT_TRUE(db) << db.error().chain();
            ASSERT_TRUE((*db)->set_setting("onboarded", "true"));
        }
        auto state = state::AppState::create(data_ / "models" / "yok.bin", data_ / "models",
                                             util::paths::store_in(data_), data_ / "audio");
        ASSERT_TRUE(state) << state.error().chain();
        state_ = *state;
        make_recording(data_ / "audio" / (std::string(ENTRY) + ".wav"));
        auto saved = state_->db->save_entry(
            ENTRY, "Toplantı notu: yarın saat dokuzda.", "toplanti notu yarin saat dokuzda", "Metin <Düzenleyici>",
            "org.example.Editor", (data_ / "audio" / (std::string(ENTRY) + ".wav")).string(), 3000, 5, std::nullopt,
            std::nullopt, {});
        ASSERT_TRUE(saved) << saved.error().chain();

        shell::AppConfig config;
        config.assets = shell::ui_assets();
        config.windows = {{.label = "main", .page = "index.html", .title = "Orlo Sayl", .width = 920, .height = 660}};
        config.file_scope = {data_ / "audio", data_ / "screens"};
        app_ = std::make_unique<shell::App>(std::move(config));
        host_ = std::make_shared<shell::GtkHost>(*app_);
        app_->set_command_handler([this](std::string_view command, util::Json args, shell::Reply reply) {
            main_ipc::Context context{.state = state_, .host = host_, .post_to_main = [](std::function<void()> job) {
                                          shell::post_to_main(std::move(job));
                                      }};
            main_ipc::dispatch(context, command, std::move(args),
                               [reply = std::move(reply)](main_ipc::Answer answer) { reply(std::move(answer)); });
        });
        app_->create_windows();
        view_ = app_->web_view("main");
        ASSERT_NE(view_, nullptr);
        // The history can arrive before the page's later scripts have run: wait for both.
        ASSERT_TRUE(
            wait_page(view_, "document.readyState === 'complete' && document.querySelector('.history-row') !== null"));
    }

    // The view opened on the entry the way the user opens it: a click on its history row.
    void open_detail() {
        ASSERT_TRUE(run_js(view_, "document.querySelector('.history-row .row-app').click(); return true;"));
        ASSERT_TRUE(wait_page(view_, "!document.getElementById('detail').hidden"));
    }

    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    test_support::TempDir out_;
    test_support::ScopedEnv panel_{"ORLO_TEST_SAVE_PANEL", "path:" + (out_.path() / "kayit").string()};
    fs::path data_;
    std::shared_ptr<state::AppState> state_;
    std::unique_ptr<shell::App> app_;
    std::shared_ptr<shell::GtkHost> host_;
    WebKitWebView* view_ = nullptr;
};

// Every sound the page starts through the Web Audio API, with the context time at its start and
// at its end and whether the page stopped it: a sound that ended by itself after as much context
// time as the part of the recording it was given has been played to its end.
constexpr const char* RECORD_SOUNDS = R"js(
    window.__sounds = [];
    const sounds = new WeakMap();
    const { start, stop } = AudioBufferSourceNode.prototype;
    AudioBufferSourceNode.prototype.start = function (when = 0, offset = 0, ...rest) {
      const sound = { offset, length: this.buffer.duration, startedAt: this.context.currentTime, endedAt: null,
                      stopped: false };
      window.__sounds.push(sound);
      sounds.set(this, sound);
      this.addEventListener('ended', () => { sound.endedAt = this.context.currentTime; });
      return start.call(this, when, offset, ...rest);
    };
    AudioBufferSourceNode.prototype.stop = function (...args) {
      if (sounds.has(this)) sounds.get(this).stopped = true;
      return stop.apply(this, args);
    };
    return true;)js";

// What the player shows: its time line, its button's name, whether it plays and where its bar is.
constexpr const char* PLAYER_VIEW = R"js(
    return { time: document.getElementById('dTime').textContent,
             button: document.getElementById('dPlay').getAttribute('aria-label'),
             playing: document.getElementById('dAudio').classList.contains('playing'),
             at: Number(document.getElementById('dSeek').value) };)js";

// The sound server's playback streams of this session.
int sound_streams() {
    auto listed = test_support::run_program({"pactl", "list", "short", "sink-inputs"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return static_cast<int>(std::ranges::count(listed.out, '\n'));
}

// Plays the shown recording from where its bar is and waits for the sound to end by itself;
// `sounds` is how many the page has started before. The sound server must have had a stream.
void play_to_the_end(WebKitWebView* view, int sounds) {
    ASSERT_TRUE(run_js(view, "document.getElementById('dPlay').click(); return true;"));
    const std::string started = "window.__sounds.length === " + std::to_string(sounds + 1);
    ASSERT_TRUE(wait_page(view, started)) << run_js(view, PLAYER_VIEW).value_or(nullptr);
    EXPECT_TRUE(shell_test::spin_until([] { return sound_streams() > 0; }, std::chrono::seconds(30)))
        << "no stream reached the sound server";
    ASSERT_TRUE(wait_page(view, "window.__sounds.at(-1).endedAt !== null"))
        << run_js(view, "return window.__sounds;").value_or(nullptr);
    auto sound = run_js(view, "return window.__sounds.at(-1);");
    ASSERT_TRUE(sound);
    EXPECT_EQ((*sound)["stopped"], false) << *sound;
    const double played = (*sound)["endedAt"].get<double>() - (*sound)["startedAt"].get<double>();
    EXPECT_GE(played, (*sound)["length"].get<double>() - (*sound)["offset"].get<double>() - 0.05) << *sound;
    ASSERT_TRUE(wait_page(view, "!document.getElementById('dAudio').classList.contains('playing')"));
    EXPECT_EQ(run_js(view, PLAYER_VIEW),
              (nlohmann::json{{"time", "0:03 / 0:03"}, {"button", "Oynat"}, {"playing", false}, {"at", 3}}));
}

// Three recordings opened one after another each play in WebKitGTK through the Web Audio API
// into the session's sound server, to their end: from the start, again once ended, and from the
// middle of the bar.
TEST_F(DetailView, RecordingsOpenedOneAfterAnotherEachPlayToTheirEnd) {
    const char* more[] = {"1a2b3c4d-0000-4000-8000-000000000002", "1a2b3c4d-0000-4000-8000-000000000003"};
    for (const char* id : more) {
        const fs::path file = data_ / "audio" / (std::string(id) + ".wav");
        make_recording(file);
        ASSERT_TRUE(state_->db->save_entry(id, "Bir kayıt daha.", "bir kayıt daha", "Metin", "org.example.Editor",
                                           file.string(), 3000, 3, std::nullopt, std::nullopt, {}));
    }
    ASSERT_TRUE(run_js(view_, "await loadHistory(); return true;"));
    ASSERT_TRUE(wait_page(view_, "document.querySelectorAll('.history-row').length === 3"));
    ASSERT_EQ(run_js(view_, RECORD_SOUNDS), nlohmann::json(true));

    std::vector<std::string> played;
    int sounds = 0;
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        ASSERT_TRUE(run_js(view_, "document.querySelectorAll('.history-row .row-app')[" + std::to_string(row) +
                                      "].click(); return true;"));
        ASSERT_TRUE(wait_page(view_, "!document.getElementById('detail').hidden"));
        ASSERT_TRUE(wait_page(view_, "!document.getElementById('dPlay').disabled"));
        EXPECT_EQ(run_js(view_, PLAYER_VIEW),
                  (nlohmann::json{{"time", "0:00 / 0:03"}, {"button", "Oynat"}, {"playing", false}, {"at", 0}}));
        auto id = run_js(view_, "return detailId;");
        ASSERT_TRUE(id && id->is_string());
        played.push_back(*id);

        play_to_the_end(view_, sounds++);
        play_to_the_end(view_, sounds++);
        EXPECT_EQ(run_js(view_, "return window.__sounds.at(-1).offset;"), nlohmann::json(0));

        // The bar moved to its middle by the user, then play.
        ASSERT_TRUE(run_js(view_,
                           "const seek = document.getElementById('dSeek'); seek.value = '1.5';"
                           " seek.dispatchEvent(new Event('input', { bubbles: true })); return true;"));
        EXPECT_EQ(run_js(view_, "return document.getElementById('dTime').textContent;"), nlohmann::json("0:01 / 0:03"));
        play_to_the_end(view_, sounds++);
        EXPECT_EQ(run_js(view_, "return window.__sounds.at(-1).offset;"), nlohmann::json(1.5));

        ASSERT_TRUE(run_js(view_, "document.getElementById('dClose').click(); return true;"));
        ASSERT_TRUE(wait_page(view_, "document.getElementById('detail').hidden"));
    }
    std::ranges::sort(played);
    EXPECT_EQ(std::ranges::unique(played).begin(), played.end()) << "three different recordings";
}

TEST_F(DetailView, ExportWritesTheChosenFormatAndReportsTheSavedFile) {
    open_detail();
    // Only the speech recording exists: the quality falls back to it.
    ASSERT_TRUE(wait_page(view_,
                          "document.querySelector('#dQuality option[value=\"native\"]').textContent"
                          " === 'Özgün (bu kayıtta yok)'"));
    auto header = run_js(view_,
                         "return [document.getElementById('dAppName').textContent,"
                         " document.getElementById('dQuality').value];");
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (nlohmann::json{"Metin <Düzenleyici>", "speech"}));

    ASSERT_TRUE(run_js(view_,
                       "document.getElementById('dFormat').value = 'm4a';"
                       "document.getElementById('dDownload').click(); return true;"));
    ASSERT_TRUE(wait_page(view_, "document.getElementById('dExportMsg').textContent !== ''"));
    auto status = run_js(view_,
                         "return [document.getElementById('dExportMsg').textContent,"
                         " document.getElementById('dReveal').hidden,"
                         " document.getElementById('dExportStatus').classList.contains('failed')];");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (nlohmann::json{"Kaydedildi ✓ kayit.m4a", false, false}));
    const fs::path written = out_.path() / "kayit.m4a";
    auto probe = test_support::run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate",
                                            "-of", "csv=p=0", written.string()});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "aac,16000\n");
    EXPECT_EQ(state_->db->get_setting("audio_export_format"), "m4a");
    // The next export choices preselect the remembered format.
    EXPECT_TRUE(wait_page(view_,
                          "document.getElementById('dFormat').value === 'm4a'"
                          " && !document.getElementById('dDownload').disabled"));
}

}  // namespace
