/*
 * Declares functions that share the one signature the router's table stores, so a row can pair
 * each with a name, a place to run and a parameter list. The router calls one after decode_error
 * has accepted the arguments. The table decides the thread: recording and permission bodies run on
 * the calling thread, get_settings and the set_ bodies on the store's queue, and the export and
 * download bodies on the blocking pool.
 */
#pragma once
// The router's bodies of the recording, settings, window, input-device, permission, speech-model
// and audio-export commands: each hands the decoded arguments to its commands:: function.

#include "main/ipc/invoke_handler.hpp"

namespace main_ipc {

Answer start_recording_body(const Context& context, const Args& args);
Answer stop_recording_body(const Context& context, const Args& args);
Answer set_dock_visibility_body(const Context& context, const Args& args);

Answer get_settings_body(const Context& context, const Args& args);
Answer set_setting_body(const Context& context, const Args& args);
Answer set_hotkey_body(const Context& context, const Args& args);
Answer set_fn_enabled_body(const Context& context, const Args& args);
Answer list_input_devices_body(const Context& context, const Args& args);
Answer set_input_device_body(const Context& context, const Args& args);
Answer get_build_info_body(const Context& context, const Args& args);

Answer get_permissions_body(const Context& context, const Args& args);
Answer request_microphone_body(const Context& context, const Args& args);
Answer request_accessibility_body(const Context& context, const Args& args);
Answer request_input_monitoring_body(const Context& context, const Args& args);
Answer request_screen_recording_body(const Context& context, const Args& args);
Answer open_settings_body(const Context& context, const Args& args);

// Runs inline yet needs the state: until that is registered, the page gets the router's error text
// instead of a status.
Answer model_status_body(const Context& context, const Args& args);
Answer download_model_body(const Context& context, const Args& args);

Answer audio_export_info_body(const Context& context, const Args& args);
Answer export_audio_body(const Context& context, const Args& args);

}  // namespace main_ipc
