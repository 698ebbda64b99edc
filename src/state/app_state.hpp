#pragma once
// The one shared record of the running application: the store, the settings, the loaded
// speech model, the current dictation, the paste order, the last paste target, the data
// folders and the count of background jobs an exit waits for. Built once by the shell's
// set-up hook and shared by every command, callback, thread and task; never torn down,
// because every exit ends the process directly.
//
// Each mutable field has its own lock, held only to read, replace or change it. The store
// has its own lock inside.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/app_info.hpp"
#include "settings/settings.hpp"
#include "state/locked.hpp"
#include "state/paste_queue.hpp"
#include "state/session.hpp"
#include "state/speech_model.hpp"
#include "storage/db.hpp"
#include "util/error.hpp"

namespace state {

// The settings key whose value "done" records that the one-time defaults (the companion bridge
// starting off) were applied. Its text is what stores already hold and must stay as it is.
inline constexpr std::string_view ONE_TIME_DEFAULTS_APPLIED_KEY = "phase1_defaults_v0315";

// Length of the silent clip that warms the model up: one second at 16 kHz.
inline constexpr std::size_t WARM_UP_SAMPLES = 16'000;

struct AppState {
    // Outstanding background audio and database jobs: each job adds one when it starts and
    // takes it away when it ends (acquire/release); only the exit drain reads it.
    std::shared_ptr<std::atomic<std::size_t>> pending_jobs = std::make_shared<std::atomic<std::size_t>>(0);
    Locked<std::optional<SpeechModel>> stt;
    // What loads a model file for `speech_model`; one load runs at a time.
    ModelLoader load_model = whisper_loader();
    std::mutex model_loading;
    std::shared_ptr<storage::db::Db> db;
    Locked<settings::Settings> settings;
    Locked<std::shared_ptr<DictationSession>> session;  // the current dictation; none at start
    std::shared_ptr<PasteQueue> paste_queue = PasteQueue::create();
    Locked<std::optional<platform::AppInfo>> last_paste_target;
    std::filesystem::path screens_dir;
    std::filesystem::path audio_dir;
    std::filesystem::path models_dir;
    // The last warm-up of the local language-model server.
    Locked<std::optional<std::chrono::steady_clock::time_point>> last_warm;

    // Builds the record, in this order: opens and migrates the store at `db_path`; empties
    // the retired API key and deletes the retired cloud settings; applies the one-time
    // defaults unless their marker reads exactly "done"; loads the settings; creates
    // `audio_dir`; loads the model from `model_path` (a failure leaves no model and writes one
    // WARN line; a loaded model is warmed up with a second of silence on a detached thread);
    // restores the last paste target unless it names this application; creates the captures
    // folder beside `audio_dir`. Only the first three steps can fail, and they fail before any
    // folder is created or any model is loaded.
    static util::Result<std::shared_ptr<AppState>> create(const std::filesystem::path& model_path,
                                                          const std::filesystem::path& models_dir,
                                                          const std::filesystem::path& db_path,
                                                          const std::filesystem::path& audio_dir,
                                                          const ModelLoader& load_model = whisper_loader());

    // The speech model: the loaded one; when none is loaded, the file the loader picks in
    // `models_dir` (`find_model`) is loaded now and becomes the application's model, so a model
    // placed there while the application runs is found without a restart. Fails with the
    // loader's error (also written to the log), or with NO_MODEL_TEXT when no such file exists.
    util::Result<SpeechModel> speech_model();
};

// The captures folder for an audio folder: "screens" beside it (inside it when it has no
// parent).
std::filesystem::path screens_dir_for(const std::filesystem::path& audio_dir);

// The stored last paste target, unless missing, unreadable, or naming this application (its
// identifier or this process's id).
std::optional<platform::AppInfo> restored_paste_target(const storage::db::Db& db);

}  // namespace state
