/*
 * Recognises this application among paste targets, converts a target to and from its stored JSON,
 * and derives paste behaviour from the table of known applications. Recording a target under its
 * own name relies on the same identity test that target resolution uses. Reading the JSON back
 * stops at the first bad field and returns its error.
 */
#include "platform/app_info.hpp"

#include <unistd.h>
#include <algorithm>
#include <cctype>

#include "platform/known_apps.hpp"
#include "util/json.hpp"

namespace platform {

bool is_this_app_id(std::string_view app_id) {
    return std::ranges::equal(app_id, THIS_APP_ID, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool is_this_app(const AppInfo& app) {
    // Either match is enough: a target with another or no identifier still counts when its pid is
    // ours.
    if (app.app_id && is_this_app_id(*app.app_id)) return true;
    return app.pid && *app.pid == static_cast<std::int32_t>(::getpid());
}

AppInfo named(AppInfo app) {
    if (!is_this_app(app)) return app;
    // Only name and identifier are replaced; the pid stays as it was.
    app.name = std::string(THIS_APP_NAME);
    app.app_id = std::string(THIS_APP_ID);
    return app;
}

std::string app_info_json(const AppInfo& app) {
    util::Json json = util::Json::object();
    json["name"] = util::optional_json(app.name);
    json["bundle_id"] = util::optional_json(app.app_id);
    json["pid"] = util::optional_json(app.pid);
    return json.dump();
}

namespace {

util::Result<std::optional<std::string>> optional_text(const util::Json& json, const char* key) {
    auto it = json.find(key);
    // A missing key and a null both read as absent; a value such as 5 fails below.
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return util::fail("\"{}\" metin değil", key);
    return it->get<std::string>();
}

util::Result<std::optional<std::int32_t>> optional_pid(const util::Json& json) {
    auto it = json.find("pid");
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) return util::fail("\"pid\" tamsayı değil");
    // Read at 64 bits so that 2147483648 is refused below instead of wrapping in the cast.
    auto value = it->get<std::int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) return util::fail("\"pid\" aralık dışında: {}", value);
    return static_cast<std::int32_t>(value);
}

}  // namespace

util::Result<AppInfo> parse_app_info_json(std::string_view text) {
    util::Json json = TRY(util::parse_json(text));
    if (!json.is_object()) return util::fail("uygulama bilgisi bir nesne değil");
    AppInfo app;
    app.name = TRY(optional_text(json, "name"));
    app.app_id = TRY(optional_text(json, "bundle_id"));
    app.pid = TRY(optional_pid(json));
    return app;
}

bool is_terminal(std::string_view app_id) {
    const auto kind = known_app_kind(app_id);
    // An identifier the table lacks gives no kind, which equals none of these, so the answer is
    // false.
    return kind == AppKind::TechnicalTerminal || kind == AppKind::Terminal || kind == AppKind::XtermTerminal;
}

bool pastes_primary(std::string_view app_id) { return known_app_kind(app_id) == AppKind::XtermTerminal; }

}  // namespace platform
