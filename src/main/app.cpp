#include "main/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "commands/dictation.hpp"
#include "commands/shortcut_handler.hpp"
#include "commands/window_capture.hpp"
#include "host/accelerator.hpp"
#include "host/shortcuts.hpp"
#include "logging/log.hpp"
#include "main/ipc/invoke_handler.hpp"
#include "main/old_folders.hpp"
#include "main/start_failure.hpp"
#include "overlay/overlay.hpp"
#include "platform/ax_text.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gtk_host.hpp"
#include "shell/main_loop.hpp"
#include "speech/model.hpp"
#include "state/app_state.hpp"
#include "state/retention.hpp"
#include "storage/pending.hpp"
#include "util/paths.hpp"
#include "util/private_files.hpp"
#include "util/runtime.hpp"

namespace main_app {

namespace {

// Everything the shell needs before its loop runs: windows, pages, and the folders the
// local-file scheme may serve.
struct AppContext {
    shell::AppConfig shell;
};

util::Result<AppContext> build_context() {
    AppContext context;
    // Without HOME the set-up stops later with its own message; the scheme then serves nothing.
    auto data = util::paths::data_dir();
    context.shell = shell_config(data.value_or(std::filesystem::path()));
    if (!data) context.shell.file_scope.clear();
    if (shell::find_asset(context.shell.assets, "index.html") == nullptr) {
        return util::fail("gömülü sayfa eksik: index.html");
    }
    return context;
}

// The context is built on a thread of its own with a stack of 8 MiB, as large tables
// generated into the program may need more than a default thread offers.
AppContext build_context_on_large_stack() {
    struct Job {
        std::optional<util::Result<AppContext>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread;
    int code = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result = build_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (code != 0) {
        std::fprintf(stderr, "uygulama bağlamı iş parçacığı başlatılamadı: %s\n", util::errno_text(code).c_str());
        std::fflush(stderr);
        ::_exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "uygulama bağlamı oluşturulamadı: %s\n",
                     job.result ? job.result->error().chain().c_str() : "?");
        std::fflush(stderr);
        ::_exit(101);
    }
    return std::move(**job.result);
}

// Installed at start: any later exit() from anywhere ends the process at once, keeping the
// status it was given, so no library's exit-time work runs under threads that are still busy.
void force_immediate_exit(int status, void*) { ::_exit(status); }

void hide_windows();
void show_start_failure(const std::string& message);

// Ends a start that could not be set up, with its reason in the log, on standard error and, since
// nobody reads standard error when the desktop's menu started the program, in a dialog that ends
// the start when it is closed. The windows drawn while the set-up ran go first: a home page whose
// commands can only fail must not stand behind the dialog. The dialog shows the error's own
// message, which says what is wrong, where and what to do; the log keeps its causes too.
[[noreturn]] void fail_start(const util::Error& error) {
    logging::write("ERROR", fmt::format("[orlosayl] Uygulama kurulamadı: {}", error.chain()));
    std::fprintf(stderr, "Orlo Sayl başlatılamadı: %s\n", error.message().c_str());
    std::fflush(stderr);
    hide_windows();
    show_start_failure(error.message());
    ::_exit(1);
}

class Application {
public:
    Application(AppContext context, StartOptions options)
            : shell_(std::move(context.shell)),
              host_(std::make_shared<shell::GtkHost>(shell_)),
              options_(std::move(options)) {}

    void open_main_window(std::optional<std::string_view> page) {
        if (GtkWindow* window = shell_.window("main")) {
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_deiconify(window);
            gtk_window_present(window);
        }
        if (page) shell_.emit("open-page", util::Json(std::string(*page)));
    }

    // Ends the process after the outstanding jobs (the dictations' saves and audio copies and
    // the calls on the store's queue), all within one bound, with the requested status; 1 when a
    // job did not finish in time, since what it was writing is then lost. The log names what was
    // given up, the page calls still held for a store that has not opened among it. The main loop
    // keeps running meanwhile, so that a job that asks the windows something gets its answer and
    // the pages their answers; an exit asked for while one is under way changes nothing.
    void request_exit(int code) {
        if (exiting_) return;
        exiting_ = true;
        int status = code;
        auto dictation_jobs = [this] { return app_.state ? app_.state->pending_jobs->load() : std::size_t{0}; };
        auto store_jobs = [] { return main_ipc::store_queue_pending().load(); };
        storage::pending::drain(
            [&] { return dictation_jobs() + store_jobs(); }, storage::pending::DRAIN_BOUND,
            [] {
                // A bounded round: a source that is always ready must not hold the exit.
                for (int round = 0; round < MAIN_LOOP_ROUNDS && g_main_context_iteration(nullptr, FALSE); ++round) {
                }
            });
        if (dictation_jobs() > 0) {
            logging::write("WARN", DRAIN_GAVE_UP);
            status = 1;
        }
        if (store_jobs() > 0) {
            logging::write("WARN", fmt::format("{}: {}", STORE_DRAIN_GAVE_UP, main_ipc::store_queue_pending_names()));
            status = 1;
        }
        if (!waiting_commands_.empty()) {
            std::map<std::string, std::size_t> names;
            for (const auto& waiting : waiting_commands_) ++names[waiting.command];
            logging::write("INFO", fmt::format("{}: {}", HELD_CALLS_DROPPED, main_ipc::counted_names(names)));
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }

    void create_windows() {
        shell_.set_close_handler([this](std::string_view label) {
            if (label != host::MAIN_WINDOW) return false;
            if (GtkWindow* window = shell_.window(label)) gtk_widget_hide(GTK_WIDGET(window));
            return true;
        });
        shell_.set_command_handler(page_calls());
        shell_.create_windows();
        if (options_.page_calls) options_.page_calls(page_calls());
    }

    // How a call of the main window's page is handled, on the main thread.
    shell::CommandHandler page_calls() {
        return [this](std::string_view command, util::Json args, shell::Reply reply) {
            if (!app_.state) {
                // The page asked before the store is open: the command waits for it, in its turn.
                waiting_commands_.push_back({std::string(command), std::move(args), std::move(reply)});
                return;
            }
            dispatch(command, std::move(args), std::move(reply));
        };
    }

    // The data folder and the store (with the speech model) are made ready on a pool thread, so
    // that the main loop draws the windows and takes a second launch, the signals and the page's
    // first commands meanwhile, however long the store's file takes to answer. The rest of the
    // set-up follows on the main thread; a failure ends the start with its reason.
    void start_setup() {
        util::runtime::spawn_detached([this] {
            util::Result<std::shared_ptr<state::AppState>> opened = open_state();
            shell::post_to_main([this, opened = std::move(opened)] {
                if (!opened) fail_start(opened.error());
                if (auto finished = finish_setup(*opened); !finished) fail_start(finished.error());
            });
        });
    }

    void single_instance(int argc) {
        logging::write("INFO", fmt::format("single-instance callback: argc={}", argc));
        open_main_window("home");
    }

    void hide_windows() {
        for (std::string_view label : {host::MAIN_WINDOW, host::OVERLAY_WINDOW}) {
            if (GtkWindow* window = shell_.window(label)) gtk_widget_hide(GTK_WIDGET(window));
        }
    }

private:
    struct WaitingCommand {
        std::string command;
        util::Json args;
        shell::Reply reply;
    };

    void dispatch(std::string_view command, util::Json args, shell::Reply reply) {
        main_ipc::dispatch(ipc_context(), command, std::move(args),
                           [reply = std::move(reply)](main_ipc::Answer answer) { reply(std::move(answer)); });
    }

    util::Result<> finish_setup(const std::shared_ptr<state::AppState>& state) {
        app_.state = state;
        app_.host = host_;
        follow_task_bar_setting();
        // An accelerator that does not parse, or that another application holds, is skipped
        // without a word.
        register_shortcuts();
        // The listener itself reads `fn_enabled` at each press.
        commands::spawn_fn_hotkey(app_);
        place_overlay();
        commands::warm_ollama(app_);
        state::spawn_retention(app_.state);
        TRY(setup_tray());
        // Last, so that the held commands find everything a later one would (the shortcuts
        // among it); they run before any command that comes after them.
        for (auto& waiting : std::exchange(waiting_commands_, {})) {
            dispatch(waiting.command, std::move(waiting.args), std::move(waiting.reply));
        }
        return {};
    }

    // The data folder, private to the user, with what a killed run left among the temporaries
    // gone.
    static util::Result<std::filesystem::path> prepare_data_folder() {
        auto data = TRY(main_entry::writable_data_folder());
        // Earlier installations left the history, recordings and log readable by every local
        // user. The folders themselves are private from here on, and so are the store's files
        // before the store opens (SQLite gives its journal files the store's mode); the walk
        // through everything below them runs on the blocking pool, as a large history takes a
        // while. What a killed run left among the temporaries goes.
        std::optional<std::filesystem::path> logs;
        if (auto log = util::paths::log_file()) logs = log->parent_path();
        for (const auto& folder : {std::optional(data), logs}) {
            if (folder) util::private_files::tighten_folder(*folder);
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            util::private_files::tighten_file(util::paths::store_in(data).native() + suffix);
        }
        util::runtime::spawn_detached([data, logs] {
            util::private_files::tighten(data);
            if (logs) util::private_files::tighten(*logs);
        });
        util::private_files::clear_leftovers(data);
        return data;
    }

    // The shared state over the prepared data folder; the page commands reach it once the main
    // thread has taken it.
    util::Result<std::shared_ptr<state::AppState>> open_state() const {
        TRY(main_entry::move_old_data_folder());
        auto data = TRY(prepare_data_folder());
        auto models_dir = data / "models";
        auto model_path = speech::model::pick_model(models_dir);
        const auto store = util::paths::store_in(data);
        auto state = state::AppState::create(model_path, models_dir, store, data / "audio", options_.load_model);
        if (!state) return util::fail(main_entry::store_failure(store, state.error()));
        return state;
    }

    // No Dock on this desktop: the main window's task-bar entry follows the setting.
    void follow_task_bar_setting() {
        bool show_dock = app_.state->settings.get().show_dock;
        // Not queued only while the shell goes down.
        if (auto main = host_->window(host::MAIN_WINDOW)) (void)host_->set_skip_taskbar(*main, !show_dock);
    }

    // The overlay lets the pointer's clicks through to the windows below it.
    void place_overlay() {
        auto overlay = host_->window(host::OVERLAY_WINDOW);
        if (!overlay) return;
        // An overlay that takes the pointer's clicks still shows the dictation; nothing to tell.
        (void)shell_.set_ignore_cursor_events(host::OVERLAY_WINDOW, true);
        overlay::position(*host_, *overlay);
    }

    main_ipc::Context ipc_context() {
        main_ipc::Context context;
        context.state = app_.state;
        context.host = host_;
        context.shortcuts = shortcuts_.get();
        context.post_to_main = [](std::function<void()> job) { shell::post_to_main(std::move(job)); };
        return context;
    }

    void register_shortcuts() {
        auto shortcuts =
            host::GlobalShortcuts::start([this](const host::Accelerator& accelerator, host::ShortcutState state) {
                commands::on_shortcut(app_, accelerator, state == host::ShortcutState::Pressed);
            });
        if (!shortcuts) {
            logging::write("WARN", fmt::format("[orlosayl] kısayollar dinlenemiyor: {}", shortcuts.error().message()));
            return;
        }
        shortcuts_ = std::move(*shortcuts);
        if (auto push_to_talk = host::parse_accelerator(app_.state->settings.get().hotkey_accel)) {
            // An accelerator another application holds: the settings page offers to choose another.
            (void)shortcuts_->register_shortcut(*push_to_talk);
        }
        if (auto capture = host::parse_accelerator(commands::WINDOW_CAPTURE_HOTKEY_ACCEL)) {
            // The window capture is an extra; its key held elsewhere leaves the rest working.
            (void)shortcuts_->register_shortcut(*capture);
        }
    }

    util::Result<> setup_tray() {
        shell::TrayConfig config{.id = "main-tray",
                                 .tooltip = std::string(PRODUCT_NAME),
                                 .icon = sayl_tray_icon(),
                                 .items = {{"open_main", "Orlo Sayl'u Aç"},
                                           {"open_settings", "Ayarları Aç"},
                                           {"toggle_dock", "Görev Çubuğunda Göster/Gizle"},
                                           {"quit", "Çıkış"}}};
        tray_ = TRY(shell::Tray::create(config, [this](const std::string& id) { on_tray_item(id); }));
        return {};
    }

    void on_tray_item(const std::string& id) {
        if (id == "open_main") return open_main_window("home");
        if (id == "open_settings") return open_main_window("settings");
        if (id == "toggle_dock") {
            // Written on the store's queue, behind the page's own settings writes. A switch that
            // cannot be stored stays as it was; the settings page opened next shows it.
            main_ipc::run_on_store_queue(
                [app = app_] { (void)commands::set_dock_visibility(app, !app.state->settings.get().show_dock); },
                "set_dock_visibility");
            return open_main_window("settings");
        }
        if (id == "quit") request_exit(0);
    }

    shell::App shell_;
    std::shared_ptr<shell::GtkHost> host_;
    StartOptions options_;
    commands::App app_;
    std::unique_ptr<host::GlobalShortcuts> shortcuts_;
    std::unique_ptr<shell::Tray> tray_;
    std::vector<WaitingCommand> waiting_commands_;
    bool exiting_ = false;
    static constexpr int MAIN_LOOP_ROUNDS = 64;
};

Application* g_application = nullptr;

void hide_windows() {
    if (g_application != nullptr) g_application->hide_windows();
}

void show_start_failure(const std::string& message) {
    if (gdk_display_get_default() == nullptr) return;
    // The button's label is the program's own: GTK's stock "Close" follows the desktop's locale.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               "Orlo Sayl başlatılamadı");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Kapat", GTK_RESPONSE_CLOSE);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orlo Sayl başlatılamadı");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void on_startup(GApplication*, gpointer data) {
    auto* start = static_cast<std::pair<AppContext, StartOptions>*>(data);
    // First, in the one running instance, so that every line of this start lands in the log's
    // own folder.
    main_entry::move_old_log_folder();
    // Accessibility focus events arrive on the main context, beside GTK's own AT-SPI bridge.
    platform::ax_text::start_focus_tracking(platform::ax_text::FocusLoop::MainContext);
    // Lives until the process ends: every exit ends the process directly.
    g_application = new Application(std::move(start->first), std::move(start->second));
    g_application->create_windows();
    ::on_exit(force_immediate_exit, nullptr);
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            signal,
            +[](gpointer) -> gboolean {
                g_application->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    g_application->start_setup();
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
    if (!g_application_command_line_get_is_remote(command_line)) return 0;
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    g_strfreev(argv);
    g_application->single_instance(argc);
    return 0;
}

}  // namespace

shell::WindowConfig overlay_window() {
    return {.label = "overlay",
            .page = "overlay.html",
            .title = "Orlo Sayl — kayıt",
            .width = 340,
            .height = 120,
            .overlay = true};
}

shell::AppConfig shell_config(const std::filesystem::path& data_dir) {
    shell::AppConfig config;
    config.assets = shell::ui_assets();
    config.windows = {
        {.label = "main",
         .page = "index.html",
         .title = "Orlo Sayl",
         .width = 920,
         .height = 660,
         .min_width = 720,
         .min_height = 520,
         .file_drops = true},
        overlay_window(),
    };
    config.file_scope = {data_dir / "audio", data_dir / "screens"};
    return config;
}

shell::RgbaImage sayl_tray_icon() {
    const shell::Asset* asset = shell::find_asset(shell::ui_assets(), TRAY_ICON_ASSET);
    return asset != nullptr ? shell::rgba_from_png(asset->bytes) : shell::RgbaImage{};
}

void start_application(const std::vector<std::string>& args, StartOptions options) {
    // Before GTK starts: the windows' WM_CLASS, which is also how the desktop layer tells this
    // application's windows from a paste target's.
    std::string id(APP_ID);
    g_set_prgname(id.c_str());
    gdk_set_program_class(id.c_str());
    shell::mark_main_thread();

    std::pair<AppContext, StartOptions> start{build_context_on_large_stack(), std::move(options)};

    GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), &start);
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), nullptr);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::fprintf(stderr, "OrloRudur çalıştırılamadı: %s\n", error != nullptr ? error->message : "?");
        std::fflush(stderr);
        ::_exit(101);
    }
    // The running instance stays up without a window of the application's own list.
    if (!g_application_get_is_remote(G_APPLICATION(application))) g_application_hold(G_APPLICATION(application));

    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(application), static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace main_app
