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
            auto db = storage::db::Db::open(data_ / "orlovoice.db");
            ASSERT_TRUE(db) << db.error().chain();
            ASSERT_TRUE((*db)->set_setting("onboarded", "true"));
        }
        auto state = state::AppState::create(data_ / "models" / "yok.bin", data_ / "models", data_ / "orlovoice.db",
                                             data_ / "audio");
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

TEST_F(DetailView, TheRecordingPlaysFromTheLocalFileSchemeAndSeeks) {
    open_detail();
    ASSERT_TRUE(wait_page(view_, "document.getElementById('dAudio').readyState >= 1"));
    auto loaded = run_js(view_, R"js(
        const audio = document.getElementById('dAudio');
        return { duration: audio.duration, seekableEnd: audio.seekable.length ? audio.seekable.end(0) : 0,
                 blob: audio.currentSrc.startsWith('blob:orlo://localhost/') };
    )js");
    ASSERT_TRUE(loaded);
    EXPECT_NEAR((*loaded)["duration"].get<double>(), 3.0, 0.05) << *loaded;
    EXPECT_NEAR((*loaded)["seekableEnd"].get<double>(), 3.0, 0.05) << *loaded;
    EXPECT_EQ((*loaded)["blob"], true) << *loaded;

    // A seek towards the end lands there.
    auto seeked = run_js(view_, R"js(
        const audio = document.getElementById('dAudio');
        const done = new Promise((resolve) => audio.addEventListener('seeked', resolve, { once: true }));
        audio.currentTime = 2.5;
        await done;
        return audio.currentTime;
    )js");
    ASSERT_TRUE(seeked);
    EXPECT_NEAR(seeked->get<double>(), 2.5, 0.05);

    // Closing the view lets the recording go.
    auto closed = run_js(view_,
                         "document.getElementById('dClose').click();"
                         " return document.getElementById('dAudio').hasAttribute('src');");
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, false);
}

// Three recordings opened one after another each play through WebKitGTK's GStreamer player
// into the session's sound server: the time runs and the end is reached.
TEST_F(DetailView, RecordingsOpenedOneAfterAnotherEachPlay) {
    const char* more[] = {"1a2b3c4d-0000-4000-8000-000000000002", "1a2b3c4d-0000-4000-8000-000000000003"};
    for (const char* id : more) {
        const fs::path file = data_ / "audio" / (std::string(id) + ".wav");
        make_recording(file);
        ASSERT_TRUE(state_->db->save_entry(id, "Bir kayıt daha.", "bir kayıt daha", "Metin", "org.example.Editor",
                                           file.string(), 3000, 3, std::nullopt, std::nullopt, {}));
    }
    ASSERT_TRUE(run_js(view_, "await loadHistory(); return true;"));
    ASSERT_TRUE(wait_page(view_, "document.querySelectorAll('.history-row').length === 3"));

    std::vector<std::string> played;
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        ASSERT_TRUE(run_js(view_, "document.querySelectorAll('.history-row .row-app')[" + std::to_string(row) +
                                      "].click(); return true;"));
        ASSERT_TRUE(wait_page(view_, "!document.getElementById('detail').hidden"));
        ASSERT_TRUE(wait_page(view_, "document.getElementById('dAudio').readyState >= 1"));
        auto id = run_js(view_, "return detailId;");
        ASSERT_TRUE(id && id->is_string());
        played.push_back(*id);

        // Playing: the time runs by at least a second of the recording.
        auto started = run_js(view_, R"js(
            const audio = document.getElementById('dAudio');
            window.__ended = false;
            audio.addEventListener('ended', () => { window.__ended = true; }, { once: true });
            await audio.play();
            return audio.paused;
        )js");
        ASSERT_TRUE(started);
        EXPECT_EQ(*started, false);
        ASSERT_TRUE(wait_page(view_, "document.getElementById('dAudio').currentTime >= 1"))
            << run_js(view_,
                      "const a = document.getElementById('dAudio'); return [a.currentTime, a.readyState, "
                      "a.networkState, a.error && a.error.message];")
                   .value_or(nullptr);

        // The playing goes on to the end. (Seeking is shown before a first play above: Debian
        // 12's WebKitGTK can leave a recording stalled at a seek's target when it is played on
        // after the seek on a loaded machine, so the rows do not seek.)
        ASSERT_TRUE(wait_page(view_, "window.__ended === true"))
            << run_js(view_,
                      "const a = document.getElementById('dAudio'); return [a.currentTime, a.duration, a.paused, "
                      "a.readyState, a.networkState, a.error && a.error.message];")
                   .value_or(nullptr);
        EXPECT_TRUE(run_js(view_, "return document.getElementById('dAudio').ended;").value_or(false));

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
