#include "state/app_state.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "speech/stt_options.hpp"
#include "util/private_files.hpp"

namespace state {

namespace {

// Applied once per version: the companion bridge starts off, whatever an older version stored.
util::Result<> apply_one_time_defaults(const storage::db::Db& db) {
    if (db.get_setting(ONE_TIME_DEFAULTS_APPLIED_KEY) == "done") return {};
    TRY(db.set_setting("ostrel_enabled", "false"));
    TRY(db.set_setting(ONE_TIME_DEFAULTS_APPLIED_KEY, "done"));
    return {};
}

void create_folder(const std::filesystem::path& folder) {
    // Best effort: later writes into the folder report their own errors.
    (void)util::private_files::create_folder(folder);
}

// Transcribes one second of silence so that the first dictation does not pay for the
// engine's first-use set-up. Nothing of it is kept or logged.
void warm_up(SpeechModel model, std::string language, speech::stt::SttOptions options) {
    std::thread([model = std::move(model), language = std::move(language), options] {
        std::vector<float> silence(WARM_UP_SAMPLES, 0.0f);
        // Only the set-up matters: the transcript of silence and its failure are both of no use.
        (void)model.decoder->decode(silence, language, "", options);
    }).detach();
}

}  // namespace

std::filesystem::path screens_dir_for(const std::filesystem::path& audio_dir) {
    auto parent = audio_dir.parent_path();
    if (parent.empty()) return audio_dir / "screens";
    return parent / "screens";
}

std::optional<platform::AppInfo> restored_paste_target(const storage::db::Db& db) {
    auto stored = db.get_setting("last_paste_target");
    if (!stored) return std::nullopt;
    auto app = platform::parse_app_info_json(*stored);
    if (!app || platform::is_this_app(*app)) return std::nullopt;
    return *app;
}

util::Result<std::shared_ptr<AppState>> AppState::create(const std::filesystem::path& model_path,
                                                         const std::filesystem::path& models_dir,
                                                         const std::filesystem::path& db_path,
                                                         const std::filesystem::path& audio_dir,
                                                         const ModelLoader& load_model) {
    auto db = TRY(storage::db::Db::open(db_path));
    TRY(db->scrub_retired_settings());
    TRY(apply_one_time_defaults(*db));
    auto settings = settings::Settings::load(*db);

    create_folder(audio_dir);

    std::optional<SpeechModel> model;
    if (auto loaded = load_model(model_path)) {
        model = std::move(*loaded);
        // The warm-up uses every available thread whatever `stt_threads` says.
        auto options = settings.stt_options();
        options.threads = speech::stt::default_threads();
        warm_up(*model, settings.language, options);
    } else {
        logging::write("WARN", fmt::format("[orlovoice] STT yüklenemedi: {}", loaded.error().message()));
    }

    auto last_target = restored_paste_target(*db);
    auto screens_dir = screens_dir_for(audio_dir);
    create_folder(screens_dir);

    auto state = std::make_shared<AppState>();
    state->stt.set(std::move(model));
    state->db = std::move(db);
    state->settings.set(std::move(settings));
    state->last_paste_target.set(std::move(last_target));
    state->screens_dir = std::move(screens_dir);
    state->audio_dir = audio_dir;
    state->models_dir = models_dir;
    state->load_model = load_model;
    return state;
}

util::Result<SpeechModel> AppState::speech_model() {
    if (auto model = stt.get()) return std::move(*model);
    const std::lock_guard loading(model_loading);
    // Another caller may have loaded it while this one waited.
    if (auto model = stt.get()) return std::move(*model);
    const std::optional<std::filesystem::path> path = find_model(models_dir);
    if (!path) return util::fail("{}", NO_MODEL_TEXT);
    auto loaded = load_model(*path);
    if (!loaded) {
        logging::write("WARN", fmt::format("[orlovoice] STT yüklenemedi: {}", loaded.error().message()));
        return std::unexpected(loaded.error());
    }
    logging::write("INFO", fmt::format("[orlovoice] model yüklendi: {}", loaded->model_file));
    stt.set(*loaded);
    return std::move(*loaded);
}

}  // namespace state
