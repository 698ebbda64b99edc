#pragma once
// The personal dictionary as the pages reach it: listing, adding and deleting terms, the six
// built-in interest packs, the correction of the stored history with the current dictionary and
// suggestions mined from the user's own corrections. The store rules live in storage::db; these
// functions only choose them and shape their answers for the pages.

#include <span>
#include <string>
#include <string_view>

#include "storage/db.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace commands {

// One term of a built-in pack: the term and its spoken variants separated by ", ".
struct PackRow {
    std::string_view term;
    std::string_view sounds_like;
};

struct BuiltinPack {
    std::string_view id;  // compared byte for byte
    std::string_view label;
    std::span<const PackRow> rows;
};

// The six interest packs, in the order the pages show them.
std::span<const BuiltinPack> builtin_dict_packs();

// Every dictionary row ordered by term without regard to ASCII case.
util::Result<util::Json> get_dictionary(const storage::db::Db& db);

// The refusal of a term or variants holding a NUL byte, which the speech engine's prompt
// cannot carry.
inline constexpr std::string_view TERM_HOLDS_NUL = "Sözlük terimi ve okunuşları NUL karakteri içeremez.";

// Adds the term as the user's own, or merges the variants into the row of the same term
// (trimmed, Turkish lower case). A term or variants text holding a NUL byte is refused with
// TERM_HOLDS_NUL, a blank term, a variants text of commas alone and texts over the limits of
// storage/limits.hpp with their texts there, and nothing is written. An empty variants text is
// no variant.
util::Result<> add_dict_word(const storage::db::Db& db, const std::string& term, const std::string& sounds_like);

// Fails with a "not found" text when no term has the id.
util::Result<> delete_dict_word(const storage::db::Db& db, const std::string& id);

// The six packs with their totals and how many of their rows stand in the dictionary; a count
// that cannot be read is 0.
util::Json get_dict_packs(const storage::db::Db& db);

// Inserts the pack's terms that are missing by exact spelling; "bilinmeyen paket: {pack}" for
// an id that is none of the six, with nothing written.
util::Result<> apply_dict_pack(const storage::db::Db& db, const std::string& pack);

// Deletes the rows carrying `pack` as their pack; the user's own rows stay. A name that is
// neither a built-in pack nor carried by any row is "Paket bulunamadı: {pack}".
util::Result<> remove_dict_pack(const storage::db::Db& db, const std::string& pack);

// The history corrected with the current dictionary: a dry run, or the rewrite with `apply`.
util::Result<util::Json> reapply_dictionary(const storage::db::Db& db, bool apply);

// New terms mined from the 200 newest dictations; never changes the dictionary.
util::Result<util::Json> suggest_dictionary(const storage::db::Db& db);

}  // namespace commands
