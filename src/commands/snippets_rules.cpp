/*
 * Sits between the pages and the store and keeps no state of its own. Lists from the store become
 * JSON, new texts pass a limit check before the store is called, and a delete or toggle of an
 * unknown id becomes a Turkish "not found" text. The mode list starts from defaults computed here,
 * which the store combines with what it holds.
 */
#include "commands/snippets_rules.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "commands/dictation.hpp"
#include "commands/es.hpp"
#include "platform/known_apps.hpp"
#include "storage/limits.hpp"

namespace commands {

namespace {

// The accepted modes, compared byte for byte: "Raw" or "raw " is refused.
constexpr std::string_view APP_MODES[] = {"raw", "auto", "command", "personal"};

}  // namespace

// A store failure leaves through TRY before any JSON is built.
util::Result<util::Json> get_snippets(const storage::db::Db& db) { return util::json_list(TRY(db.list_snippets())); }

util::Result<> add_snippet(const storage::db::Db& db, const std::string& trigger, const std::string& content) {
    // The fault text goes in as an argument, not as the format string, so braces inside it are
    // printed as they stand.
    if (auto fault = storage::limits::snippet_fault(trigger, content)) return util::fail("{}", *fault);
    return db.add_snippet(trigger, content);
}

util::Result<> delete_snippet(const storage::db::Db& db, const std::string& id) {
    return found_or(db.delete_snippet(id), fmt::format("Kısayol metni bulunamadı: {}", id));
}

util::Result<util::Json> get_rules(const storage::db::Db& db) { return util::json_list(TRY(db.list_rules())); }

util::Result<> add_rule(const storage::db::Db& db, const std::string& title, const std::string& instruction) {
    if (auto fault = storage::limits::rule_fault(title, instruction)) return util::fail("{}", *fault);
    return db.add_rule(title, instruction);
}

util::Result<> delete_rule(const storage::db::Db& db, const std::string& id) {
    return found_or(db.delete_rule(id), fmt::format("Kural bulunamadı: {}", id));
}

util::Result<> toggle_rule(const storage::db::Db& db, const std::string& id, bool enabled) {
    return found_or(db.set_rule_enabled(id, enabled), fmt::format("Kural bulunamadı: {}", id));
}

util::Json get_app_modes(const storage::db::Db& db) {
    std::vector<storage::db::AppModeDefault> defaults;
    for (const auto& [id, kind] : platform::KNOWN_APPS) {
        // A kind without a default mode adds nothing here; such an application can still be listed
        // because of a dictation or a stored choice.
        if (auto mode = default_app_mode(kind)) defaults.emplace_back(id, *mode);
    }
    return util::json_list(db.list_app_modes(defaults));
}

util::Result<> set_app_mode(const storage::db::Db& db, const std::string& app_id, const std::string& mode) {
    if (std::ranges::find(APP_MODES, std::string_view(mode)) == std::end(APP_MODES)) {
        return util::fail("geçersiz mod: {}", mode);
    }
    return db.set_app_mode(app_id, mode);
}

}  // namespace commands
