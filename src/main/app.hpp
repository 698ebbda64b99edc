#pragma once
// The application mode: the shell with its windows, the set-up of the running application
// (data folder, shared state, shortcuts, listeners, tray), the handlers of the shell's
// events, the single-instance guard and the exit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/tray.hpp"
#include "state/speech_model.hpp"

namespace main_app {

// The application identifier: the single-instance name on the session bus, the program class
// of its windows and the name of its data folder.
inline constexpr std::string_view APP_ID = "com.vadex.orlovoice";
inline constexpr std::string_view PRODUCT_NAME = "Orlo Sayl";

// The stack of the thread that builds the application context.
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8'388'608;

inline constexpr std::string_view DRAIN_GAVE_UP = "Kapanış: WAV/DB görevi 8 sn içinde tamamlanmadı";
// Followed by ": " and the names of the store queue's jobs given up ("add_dict_word ×3, …").
inline constexpr std::string_view STORE_DRAIN_GAVE_UP =
    "Kapanış: veritabanı kuyruğundaki işler 8 sn içinde tamamlanmadı";
// Followed by ": " and the names of the page calls held for a store that had not opened yet.
inline constexpr std::string_view HELD_CALLS_DROPPED =
    "Kapanış: veritabanı açılmadan gelen sayfa komutları çalıştırılmadı";

// The tray image, compiled in from ui/tray-icon.png: 18 × 18 RGBA, five white bars of a level
// meter on a transparent ground. Empty when the image cannot be read (the tray then refuses it).
inline constexpr std::string_view TRAY_ICON_ASSET = "tray-icon.png";
shell::RgbaImage sayl_tray_icon();

// The overlay window: 340 × 120, transparent, above the others, showing overlay.html.
shell::WindowConfig overlay_window();

// The shell as the application runs it: the main window (which takes file drops) and the
// overlay with their pages and the compiled-in assets, and the folders of `data_dir` that the
// local-file scheme serves ("audio" and "screens").
shell::AppConfig shell_config(const std::filesystem::path& data_dir);

// What the application start may be given besides the arguments.
struct StartOptions {
    // Loads the speech model chosen for the data folder (the whisper.cpp engine by default).
    state::ModelLoader load_model = state::whisper_loader();
    // Given once the windows exist: the handler of the main window page's calls, to which a
    // test's scripted application hands page calls of its own (on the main thread).
    std::function<void(shell::CommandHandler)> page_calls;
};

// Starts the application and never returns: a first start runs until an exit request; a
// second start hands its arguments to the running instance and ends.
[[noreturn]] void start_application(const std::vector<std::string>& args, StartOptions options = {});

}  // namespace main_app
