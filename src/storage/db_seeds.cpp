// Preparing the personal dictionary when the store opens: the built-in seeds, the one-time
// clean-up, the import of pack files and the one-time hit counting over the history.

#include "logging/log.hpp"
#include "storage/db.hpp"
#include "text/text_rules.hpp"
#include "util/file.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace storage::db {

namespace {

// Variants that older versions seeded and that corrected ordinary words: (term as stored,
// variant after Turkish lower-casing).
constexpr std::pair<std::string_view, std::string_view> LEGACY_VARIANTS[] = {
    {"@", "et"},
    {"money", "main"},
    {"Orlo Panel", "orlapanelde"},
    {"repository", "repo"},
};

bool is_legacy_variant(std::string_view term, std::string_view piece) {
    const std::string lowered = text::tr_lower(piece);
    return std::ranges::any_of(LEGACY_VARIANTS,
                               [&](const auto& legacy) { return legacy.first == term && legacy.second == lowered; });
}

// ---- pack files

struct PackFileTerm {
    std::string term;
    std::string sounds_like;
    std::optional<std::string> context;
    std::optional<std::string> suffix_harmony;
};

// Parses JSON refusing a key given twice in any object; after the value only blanks, tabs,
// carriage returns and line feeds may follow.
util::Result<util::Json> parse_strict_json(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch_keys = [&](int, util::Json::parse_event_t event, util::Json& parsed) {
        using Event = util::Json::parse_event_t;
        if (event == Event::object_start) open_objects.emplace_back();
        if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
        if (event == Event::key && !open_objects.empty() && !duplicate) {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second) duplicate = std::move(key);
        }
        return true;
    };
    // nlohmann's lexer takes a NUL byte for the end of the input and would accept anything
    // after it; JSON text never holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return util::fail("invalid JSON: NUL byte in the text");
    try {
        auto json = util::Json::parse(text, watch_keys);
        if (duplicate) return util::fail("duplicate field `{}`", *duplicate);
        return json;
    } catch (const util::Json::exception& error) {
        if (duplicate) return util::fail("duplicate field `{}`", *duplicate);
        return util::fail("{}", error.what());
    }
}

util::Result<std::string> required_text(const util::Json& value, std::string_view field) {
    if (!value.is_string()) return util::fail("invalid type for `{}`, expected a string", field);
    return value.get<std::string>();
}

util::Result<std::optional<std::string>> optional_text(const util::Json& value, std::string_view field) {
    if (value.is_null()) return std::optional<std::string>();
    return TRY(required_text(value, field));
}

// A Term: an object with "term" (required), "sounds_like" (a string, missing means empty),
// "context" and "suffix_harmony" (string or null); or an array of one to four of those
// values in that order.
util::Result<PackFileTerm> decode_term(const util::Json& json) {
    PackFileTerm term;
    if (json.is_array()) {
        if (json.empty() || json.size() > 4)
            return util::fail("invalid length {}, expected 1 to 4 elements", json.size());
        term.term = TRY(required_text(json[0], "term"));
        if (json.size() > 1) term.sounds_like = TRY(required_text(json[1], "sounds_like"));
        if (json.size() > 2) term.context = TRY(optional_text(json[2], "context"));
        if (json.size() > 3) term.suffix_harmony = TRY(optional_text(json[3], "suffix_harmony"));
        return term;
    }
    if (!json.is_object()) return util::fail("invalid type, expected struct Term");
    if (!json.contains("term")) return util::fail("missing field `term`");
    term.term = TRY(required_text(json["term"], "term"));
    if (json.contains("sounds_like")) term.sounds_like = TRY(required_text(json["sounds_like"], "sounds_like"));
    if (json.contains("context")) term.context = TRY(optional_text(json["context"], "context"));
    if (json.contains("suffix_harmony"))
        term.suffix_harmony = TRY(optional_text(json["suffix_harmony"], "suffix_harmony"));
    return term;
}

// A Pack: an object with "terms" (required), or an array holding only the terms.
util::Result<std::vector<PackFileTerm>> decode_pack(const util::Json& json) {
    const util::Json* terms = nullptr;
    if (json.is_array()) {
        if (json.size() != 1) return util::fail("invalid length {}, expected 1 element", json.size());
        terms = &json[0];
    } else if (json.is_object()) {
        if (!json.contains("terms")) return util::fail("missing field `terms`");
        terms = &json["terms"];
    } else {
        return util::fail("invalid type, expected struct Pack");
    }
    if (!terms->is_array()) return util::fail("invalid type for `terms`, expected a sequence");
    std::vector<PackFileTerm> decoded;
    for (const auto& element : *terms) decoded.push_back(TRY(decode_term(element)));
    return decoded;
}

util::Result<std::vector<PackFileTerm>> read_pack_file(const std::filesystem::path& path) {
    auto read = util::read_file(path);
    if (!read) return util::fail("{}: okunamadı", path.string());
    const std::string text = std::move(*read);
    if (!util::unicode::valid_utf8(text)) return util::fail("stream did not contain valid UTF-8");
    return decode_pack(TRY(parse_strict_json(text)));
}

// Seed rows: the application's name, the first word of it, and the companion assistant's
// name, each with spellings the speech recogniser produces for it.
const PackTerm SEED_DICT_V1[] = {
    {"Orlo Sayl", "orlo seyl, orla sayl, orlu sayıl, orlosayl, orlo sail"},
    {"Orlo", "orla, orlu"},
};
const PackTerm SEED_DICT_V2[] = {
    {"Ostrel", "ostirel, östrel, ostrıl, ostral"},
};

}  // namespace

util::Result<> Db::prepare_dictionary(const std::filesystem::path& path) const {
    seed_batch("seed_dict_v1", SEED_DICT_V1);
    seed_batch("seed_dict_v2", SEED_DICT_V2);
    if (marker_missing("dict_cleanup_v1")) TRY(dict_cleanup_v1());
    // A bare file name has no folder beside it to take packs from.
    auto folder = path.parent_path();
    if (!folder.empty()) load_local_packs(folder / "packs");
    dict_hits_bootstrap_v1();
    return {};
}

void Db::seed_batch(std::string_view marker, std::span<const PackTerm> rows) const {
    // The marker goes first: a seed the user deletes later must not come back.
    if (!marker_missing(marker) || !claim_marker(marker)) return;
    const std::string now = util::now_rfc3339();
    auto guard = lock();
    for (const auto& [term, variants] : rows) {
        // A seed row that cannot be written is only a missing suggestion; the marker is already set.
        (void)connection_.execute(
            "INSERT INTO dictionary (id, term, sounds_like, created_at) SELECT ?1, ?2, ?3, ?4 "
            "WHERE NOT EXISTS (SELECT 1 FROM dictionary WHERE term = ?2)",
            util::uuid_v4(), term, variants, now);
    }
}

util::Result<> Db::dict_cleanup_v1() const {
    struct Row {
        std::string id;
        std::string term;
        std::string variants;
        std::string key;
    };
    auto guard = lock();
    // The clean-up reads and then writes. Taking the write lock at the start makes another
    // store opening the same file wait through the busy time-out; a deferred transaction would
    // fail at once with "database is locked" when the other one wrote after this one's read.
    auto transaction = TRY(sqlite::Transaction::begin(connection_, "BEGIN IMMEDIATE"));
    // Another store may have finished the clean-up while this one waited for the lock.
    {
        auto marker = TRY(connection_.prepare("SELECT value FROM settings WHERE key = 'dict_cleanup_v1'"));
        if (TRY(marker.step()) && !marker.is_null(0)) return {};
    }

    std::vector<Row> rows;
    {
        auto statement = TRY(
            connection_.prepare("SELECT id, term, COALESCE(sounds_like,'') FROM dictionary ORDER BY created_at, id"));
        while (TRY(statement.step())) {
            // Named values first: GCC leaves values built inside a braced initialiser unfreed
            // when a later TRY returns early.
            auto id = TRY(statement.text(0));
            auto term = TRY(statement.text(1));
            auto variants = TRY(statement.text(2));
            Row row{std::move(id), std::move(term), std::move(variants), {}};
            row.key = text::tr_lower(util::unicode::trim(row.term));
            rows.push_back(std::move(row));
        }
    }

    // Duplicates by trimmed Turkish lower case: the oldest row survives with the union of
    // the variants; the others are deleted.
    std::vector<Row> kept;
    for (auto& row : rows) {
        auto same = std::ranges::find(kept, row.key, &Row::key);
        if (same == kept.end()) {
            kept.push_back(std::move(row));
            continue;
        }
        same->variants = merge_variants(same->variants, row.variants);
        TRY(connection_.execute("DELETE FROM dictionary WHERE id = ?1", row.id));
    }

    for (const auto& row : kept) {
        auto pieces = split_variants(row.variants);
        const bool had_variants = !pieces.empty();
        std::erase_if(pieces, [&](std::string_view piece) { return is_legacy_variant(row.term, piece); });
        if (pieces.empty() && had_variants) {
            TRY(connection_.execute("DELETE FROM dictionary WHERE id = ?1", row.id));
            continue;
        }
        std::string joined;
        for (auto piece : pieces) {
            if (!joined.empty()) joined += ", ";
            joined += piece;
        }
        TRY(connection_.execute("UPDATE dictionary SET sounds_like = ?2 WHERE id = ?1", row.id, joined));
    }

    // The marker commits with the work, so a failed clean-up runs again at the next open.
    TRY(connection_.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, 'done')", "dict_cleanup_v1"));
    return transaction.commit();
}

void Db::load_local_packs(const std::filesystem::path& folder) const {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    // Files in the order the file system lists them.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const auto& path = entries->path();
        std::error_code kind_error;
        if (!entries->is_regular_file(kind_error) || path.extension() != ".json") continue;
        const std::string pack_id = path.stem().string();
        if (!util::unicode::valid_utf8(pack_id)) continue;

        auto terms = read_pack_file(path);
        if (!terms) {
            logging::write("WARN", fmt::format("sözlük paketi okunamadı: {}", path.string()));
            continue;
        }
        for (const auto& term : *terms) {
            if (util::unicode::trim(term.term).empty()) continue;
            std::optional<std::string> harmony;
            if (term.suffix_harmony == "kalin" || term.suffix_harmony == "ince") harmony = term.suffix_harmony;
            // One term that cannot be written must not keep the rest of the pack out.
            (void)upsert_dict_word(term.term, term.sounds_like, pack_id, harmony, term.context);
        }
    }
}

void Db::dict_hits_bootstrap_v1() const {
    // The marker goes first: counting the history twice would double every term's hits.
    if (!marker_missing("dict_hits_bootstrap_v1") || !claim_marker("dict_hits_bootstrap_v1")) return;
    std::vector<std::string> transcripts;
    {
        auto guard = lock();
        auto statement = connection_.prepare(
            "SELECT raw_content FROM entries WHERE COALESCE(is_error,0) = 0 AND raw_content IS NOT NULL");
        if (!statement) return;
        for (auto more = statement->step(); more && *more; more = statement->step()) {
            if (auto text = statement->text(0)) transcripts.push_back(std::move(*text));
        }
    }
    const auto pairs = dictionary_pairs();
    const auto thin = thin_terms();
    for (const auto& transcript : transcripts) {
        bump_dict_hits(text::apply_dictionary_full(transcript, pairs, thin).hits);
    }
}

}  // namespace storage::db
