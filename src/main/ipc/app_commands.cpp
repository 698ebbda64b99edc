/*
 * Answers the page's calls: a body takes its named values from Args, passes them with the shared
 * state or host of the Context to a function in commands, and turns the result into an Answer.
 * That is a value, null when there is nothing to tell, or the error text on the unexpected side.
 * The bodies that dereference context.state do not test it first, so the state must exist before
 * they are called.
 */
#include "main/ipc/app_commands.hpp"

#include <future>
#include <memory>
#include <utility>

#include "commands/audio_export.hpp"
#include "commands/dictation.hpp"
#include "commands/es.hpp"
#include "commands/model_download.hpp"
#include "commands/permissions.hpp"
#include "commands/settings_commands.hpp"
#include "shell/save_panel.hpp"
#include "state/app_state.hpp"
#include "util/text.hpp"

namespace main_ipc {

namespace {

// Passes host and state on as they are, set or not; the two recording bodies test both before
// calling it.
commands::App app_of(const Context& context) { return commands::App{context.host, context.state}; }

Answer done_or_error(const util::Result<>& done) {
    if (!done) return std::unexpected(commands::es(done.error()));
    return nullptr;
}

// The save panel runs on the main loop; the waiting command receives its answer over a one-shot
// channel, which closes without an answer when the panel's job is dropped unrun.
commands::SavePanel save_panel_on_main() {
    return [](const commands::SavePanelRequest& request) -> shell::SavePanelAnswer {
        // A promise can only be moved, so it is held by a shared pointer, which lets the callback
        // that captures it be copied. The callback may run once: a second set_value would throw.
        auto channel = std::make_shared<std::promise<shell::SavePanelAnswer>>();
        auto answer = channel->get_future();
        shell::request_save_panel({request.title, request.file_name, request.filter_label, request.extension},
                                  [channel](shell::SavePanelAnswer chosen) { channel->set_value(std::move(chosen)); });
        // Leaves the callback as the promise's last owner. If the callback is destroyed without
        // running, the promise goes with it and get() throws; with this reference still held,
        // get() would wait forever.
        channel.reset();
        try {
            // Blocks the calling thread until the panel is answered, so this must not run on the
            // main thread, whose loop has to show the panel.
            return answer.get();
        } catch (const std::future_error&) {
            return util::fail("channel closed");
        }
    };
}

}  // namespace

// The record button: a dictation whose text is shown in the window, neither pasted nor organised.
// Answers at once, without waiting for the microphone; a dictation already starting or recording
// ignores it.
Answer start_recording_body(const Context& context, const Args&) {
    // Without a state or a host nothing starts, yet the answer is the same null, so the page
    // cannot tell from it whether a recording began.
    if (context.state && context.host) commands::begin_recording(app_of(context), false, false);
    return nullptr;
}

// The stop button: what becomes of the dictation reaches the page through its events.
Answer stop_recording_body(const Context& context, const Args&) {
    if (context.state && context.host) commands::request_finish(app_of(context));
    return nullptr;
}

Answer set_dock_visibility_body(const Context& context, const Args& args) {
    auto done = commands::set_dock_visibility(app_of(context), args.flag("visible"));
    if (!done) return std::unexpected(commands::es(done.error()));
    return nullptr;
}

Answer get_settings_body(const Context& context, const Args&) { return commands::get_settings(*context.state); }

Answer set_setting_body(const Context& context, const Args& args) {
    return done_or_error(commands::set_setting(*context.state, args.text("key"), args.text("value")));
}

Answer set_hotkey_body(const Context& context, const Args& args) {
    return done_or_error(
        commands::set_hotkey(*context.state, context.shortcuts, args.text("accel"), args.text("label")));
}

Answer set_fn_enabled_body(const Context& context, const Args& args) {
    return done_or_error(commands::set_fn_enabled(*context.state, args.flag("enabled")));
}

Answer list_input_devices_body(const Context& context, const Args&) {
    return commands::list_input_devices(*context.state);
}

Answer set_input_device_body(const Context& context, const Args& args) {
    return done_or_error(commands::set_input_device(*context.state, args.text("name")));
}

Answer get_build_info_body(const Context&, const Args&) { return commands::get_build_info(); }

Answer get_permissions_body(const Context&, const Args&) { return commands::get_permissions(); }

// The null answer says only that the request was made, not that the permission was granted; the
// next two requests answer the same way.
Answer request_microphone_body(const Context&, const Args&) {
    commands::request_microphone();
    return nullptr;
}

Answer request_accessibility_body(const Context&, const Args&) {
    commands::request_accessibility();
    return nullptr;
}

Answer request_input_monitoring_body(const Context&, const Args&) {
    commands::request_input_monitoring();
    return nullptr;
}

Answer request_screen_recording_body(const Context&, const Args&) { return commands::request_screen_recording(); }

Answer open_settings_body(const Context&, const Args& args) {
    commands::open_settings(args.text("pane"));
    return nullptr;
}

Answer model_status_body(const Context& context, const Args&) { return commands::model_status(*context.state); }

// Fetches the published model and loads it with the speech engine.
Answer download_model_body(const Context& context, const Args&) {
    // This loader is also the default in StartOptions, so a downloaded model goes to the same
    // engine as one loaded at the start, unless the start was given another loader.
    return done_or_error(
        commands::download_model(app_of(context), commands::published_model(), state::whisper_loader()));
}

Answer audio_export_info_body(const Context& context, const Args& args) {
    auto info = commands::audio_export_info(*context.state->db, args.text("id"));
    if (!info) return std::unexpected(commands::es(info.error()));
    return commands::to_json(*info);
}

Answer export_audio_body(const Context& context, const Args& args) {
    commands::ExportRequest request{args.text("id"), args.optional_text("format"), args.optional_text("quality"),
                                    args.optional_text("fileStem")};
    auto written = commands::export_audio(*context.state->db, request, save_panel_on_main());
    if (!written) return std::unexpected(commands::es(written.error()));
    // Success without a path is answered with null, which the page can tell apart from both an
    // error and a written file.
    if (!*written) return nullptr;
    // A Linux path may hold bytes that are not UTF-8, which the answer's text cannot carry. They
    // are replaced, so for such a path the text differs from the file's real name.
    return util::unicode::lossy_utf8((*written)->native());
}

}  // namespace main_ipc
