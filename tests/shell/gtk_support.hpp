#pragma once
// Helpers for tests that drive the real GTK shell on the headless desktop: GTK started once on
// the test's main thread, the main loop turned until a condition holds (with a bound), and
// JavaScript run in a page with its answer as JSON.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include "shell/main_loop.hpp"
#include "support/wait.hpp"

namespace shell_test {

inline bool start_gtk() {
    static bool started = [] {
        shell::mark_main_thread();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return started;
}

// One turn of the default main context, with a short pause when it has nothing to do.
inline void turn_main_loop() {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2'000);
}

// Turns the main loop until `done` holds or the bound passes; whether it held.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return test_support::wait_until(done, bound, turn_main_loop);
}

// Runs `body` as the body of an async function in the page (so it may await) and returns its
// result as JSON; none when the call failed or did not finish within the bound.
inline std::optional<nlohmann::json> run_js(WebKitWebView* view, const std::string& body,
                                            std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    struct State {
        bool done = false;
        std::optional<nlohmann::json> value;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                s->value = nlohmann::json::parse(json != nullptr ? json : "null", nullptr, false);
                g_free(json);
                g_object_unref(value);
            } else {
                ADD_FAILURE() << "JavaScript failed: " << (error != nullptr ? error->message : "?");
                if (error != nullptr) g_error_free(error);
            }
            s->done = true;
        },
        &state);
    // The callback writes into `state`: wait for it even past the bound, since it will come.
    if (!spin_until([&] { return state.done; }, bound)) {
        spin_until([&] { return state.done; }, std::chrono::hours(1));
        return std::nullopt;
    }
    return state.value;
}

// Waits until the page's expression is true (polled), within the bound.
inline bool wait_page(WebKitWebView* view, const std::string& expression,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto holds = [&] {
        auto value = run_js(view, "return !!(" + expression + ");");
        return value && *value == true;
    };
    // Between two questions the page has the main loop to itself for 20 ms.
    return test_support::wait_until(holds, bound,
                                    [] { spin_until([] { return false; }, std::chrono::milliseconds(20)); });
}

}  // namespace shell_test
