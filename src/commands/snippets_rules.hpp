#pragma once
// Snippets, post-editing rules and per-application modes as the pages reach them. Texts are
// stored as they arrive (the pages trim them); a blank trigger or title and texts over the
// limits of storage/limits.hpp are refused with the texts there, with nothing stored.

#include <string>

#include "storage/db.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace commands {

// Every snippet ordered by trigger without regard to ASCII case.
util::Result<util::Json> get_snippets(const storage::db::Db& db);
util::Result<> add_snippet(const storage::db::Db& db, const std::string& trigger, const std::string& content);
// Fails with a "not found" text when no snippet has the id.
util::Result<> delete_snippet(const storage::db::Db& db, const std::string& id);

// Every rule, oldest first; a new rule is always enabled.
util::Result<util::Json> get_rules(const storage::db::Db& db);
util::Result<> add_rule(const storage::db::Db& db, const std::string& title, const std::string& instruction);
// Both fail with "Kural bulunamadı: {id}" when no rule has the id.
util::Result<> delete_rule(const storage::db::Db& db, const std::string& id);
util::Result<> toggle_rule(const storage::db::Db& db, const std::string& id, bool enabled);

// The built-in modes (with the Linux classes of the same applications), the applications seen
// in dictations and the stored choices, in byte order of the identifier. Never fails.
util::Json get_app_modes(const storage::db::Db& db);

// Stores the mode of an application: "raw", "auto", "command" or "personal", exactly;
// "geçersiz mod: {mode}" for anything else, with nothing stored.
util::Result<> set_app_mode(const storage::db::Db& db, const std::string& app_id, const std::string& mode);

}  // namespace commands
