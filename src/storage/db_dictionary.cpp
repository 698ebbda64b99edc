// The user's editable data: dictionary, post-editing rules, snippets and application modes,
// with the derived views the dictation pipeline reads while dictating.

#include <map>
#include <optional>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "storage/limits.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace storage::db {

namespace {

// Calls `read` on every row; a row it cannot read is left out and a stepping error ends
// the list with the rows read so far.
template <class T, class Read>
std::vector<T> readable_rows(sqlite::Statement& statement, Read read) {
    std::vector<T> rows;
    for (auto more = statement.step(); more && *more; more = statement.step()) {
        util::Result<T> row = read(statement);
        if (row) rows.push_back(std::move(*row));
    }
    return rows;
}

// Adds `count` to `hits` of the rows spelled exactly like one of `terms`. The table has no index
// on the term, so this is one pass over it for all the terms instead of one pass per term. The
// terms are plain list members rather than branches of a CASE: SQLite compares every constant
// of a statement with the ones before it while preparing, which a CASE with a branch per term
// made quadratic in the number of terms.
util::Result<> add_hits(const sqlite::Connection& connection, std::int64_t count,
                        std::span<const std::string_view> terms) {
    std::string listed;
    for (std::size_t i = 0; i < terms.size(); ++i) listed += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 2);
    auto statement = TRY(connection.prepare(
        fmt::format("UPDATE dictionary SET hits = COALESCE(hits,0) + ?1 WHERE term IN ({})", listed)));
    TRY(statement.bind(1, count));
    for (std::size_t i = 0; i < terms.size(); ++i) TRY(statement.bind(static_cast<int>(i + 2), terms[i]));
    TRY(statement.run());
    return {};
}

// While alive, the connection's commits do not wait for the disk: SQLite's synchronous level
// NORMAL, under which a WAL database stays whole on a power cut and only the newest commits
// may be lost. The connection's own level comes back afterwards, so every other write keeps
// SQLite's default. Used for hit counts alone: they are statistics, and the sync cost more than
// the whole correction around it.
class CommitsWithoutSync {
public:
    explicit CommitsWithoutSync(const sqlite::Connection& connection) : connection_(connection) {
        auto statement = connection_.prepare("PRAGMA synchronous");
        if (!statement) return;
        auto row = statement->step();
        if (!row || !*row) return;
        auto level = statement->integer(0);
        // OFF (0) and NORMAL (1) already skip the commit's sync.
        if (!level || *level <= NORMAL) return;
        if (connection_.execute_batch("PRAGMA synchronous = NORMAL")) restore_ = *level;
    }
    ~CommitsWithoutSync() {
        // A connection that cannot go back to its level only syncs less until it is closed.
        if (restore_) (void)connection_.execute_batch(fmt::format("PRAGMA synchronous = {}", *restore_));
    }
    CommitsWithoutSync(const CommitsWithoutSync&) = delete;
    CommitsWithoutSync& operator=(const CommitsWithoutSync&) = delete;

private:
    static constexpr std::int64_t NORMAL = 1;
    const sqlite::Connection& connection_;
    std::optional<std::int64_t> restore_;
};

}  // namespace

std::vector<std::string_view> split_variants(std::string_view variants) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = variants.find(',', start);
        auto piece =
            util::unicode::trim(variants.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) pieces.push_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

std::string merge_variants(std::string_view first, std::string_view second) {
    std::set<std::string> seen;
    std::string merged;
    for (auto list : {first, second}) {
        for (auto piece : split_variants(list)) {
            // The first spelling of a variant wins.
            if (!seen.insert(text::tr_lower(piece)).second) continue;
            if (!merged.empty()) merged += ", ";
            merged += piece;
        }
    }
    return merged;
}

// ---- dictionary

namespace {

constexpr std::string_view LIST_DICTIONARY =
    "SELECT id, term, sounds_like FROM dictionary ORDER BY term COLLATE NOCASE";

}  // namespace

util::Result<std::vector<DictItem>> Db::list_dictionary() const {
    auto [guard, connection] = reading();
    auto statement = TRY(connection.prepare(LIST_DICTIONARY));
    return readable_rows<DictItem>(statement, [](const sqlite::Statement& row) -> util::Result<DictItem> {
        // Each column into a named value first: GCC leaves values already built inside a braced
        // initialiser unfreed when a later TRY returns early.
        auto id = TRY(row.text(0));
        auto term = TRY(row.text(1));
        auto sounds_like = TRY(row.optional_text(2));
        return DictItem{std::move(id), std::move(term), std::move(sounds_like)};
    });
}

std::vector<DictPair> Db::dictionary_pairs() const {
    // The rows of list_dictionary, read in place: this runs before every paste, and copying
    // each row into a DictItem first took as long as the pass over the transcript.
    std::vector<DictPair> pairs;
    pairs.reserve(1024);  // a dictionary of hundreds of terms, each with a few heard-as forms
    auto [guard, connection] = reading();
    auto statement = connection.prepare(LIST_DICTIONARY);
    if (!statement) return pairs;
    for (auto more = statement->step(); more && *more; more = statement->step()) {
        // The rows list_dictionary leaves out (a column it cannot read) give no pairs either.
        auto id = statement->text_view(0);
        auto term = statement->text_view(1);
        auto variants = statement->optional_text_view(2);
        if (!id || !term || !variants) continue;
        pairs.push_back({std::string(*term), std::string(*term)});
        if (!*variants) continue;
        for (auto piece : split_variants(**variants)) pairs.push_back({std::string(piece), std::string(*term)});
    }
    return pairs;
}

std::vector<std::string> Db::dictionary_guide() const {
    std::vector<std::string> terms;
    auto items = list_dictionary();
    if (!items) return terms;
    for (auto& item : *items) terms.push_back(std::move(item.term));
    return terms;
}

text::ThinTerms Db::thin_terms() const {
    auto [guard, connection] = reading();
    auto statement = connection.prepare("SELECT term FROM dictionary WHERE suffix_harmony = 'ince'");
    if (!statement) return {};
    auto terms = readable_rows<std::string>(*statement, [](const sqlite::Statement& row) { return row.text(0); });
    return {terms.begin(), terms.end()};
}

text::DictionaryResult Db::dictionary_correction(const std::string& text) const {
    // Two reads, each under the mutex by itself.
    auto pairs = dictionary_pairs();
    auto thin = thin_terms();
    return text::apply_dictionary_full(text, pairs, thin);
}

std::string Db::correct_transcript(const std::string& text) const {
    auto result = dictionary_correction(text);
    bump_dict_hits(result.hits);
    return std::move(result.text);
}

util::Result<> Db::upsert_dict_word(const std::string& term, const std::string& sounds_like,
                                    const std::optional<std::string>& pack,
                                    const std::optional<std::string>& suffix_harmony,
                                    const std::optional<std::string>& context) const {
    if (auto fault = limits::dict_word_fault(term, sounds_like)) return util::fail("{}", *fault);
    const std::string_view trimmed = util::unicode::trim(term);
    const std::string key = text::tr_lower(trimmed);
    auto items = TRY(list_dictionary());
    auto same = std::ranges::find_if(
        items, [&](const DictItem& item) { return text::tr_lower(util::unicode::trim(item.term)) == key; });
    const std::string merged = merge_variants(same == items.end() ? "" : same->sounds_like.value_or(""), sounds_like);
    // The variants a row holds stay within their bound also when they grow one word at a time.
    if (!limits::fits(merged, limits::VARIANTS_CHARS)) return util::fail("{}", limits::VARIANTS_TOO_LONG);
    // The read above and the write below are separate critical sections.
    auto guard = lock();
    if (same == items.end()) {
        TRY(connection_.execute(
            "INSERT INTO dictionary (id, term, sounds_like, pack, suffix_harmony, created_at, context) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            util::uuid_v4(), trimmed, merged, pack, suffix_harmony, util::now_rfc3339(), context));
        return {};
    }
    TRY(connection_.execute(
        "UPDATE dictionary SET sounds_like = ?2, suffix_harmony = COALESCE(?3, suffix_harmony), "
        "context = COALESCE(?4, context), pack = CASE WHEN ?5 IS NULL THEN NULL ELSE pack END WHERE id = ?1",
        same->id, merged, suffix_harmony, context, pack));
    return {};
}

void Db::bump_dict_hits(std::span<const std::string> terms) const {
    if (terms.empty()) return;
    // Every row spelled exactly like a listed term gains 1 per time the term is listed: the
    // distinct terms grouped by how often they are listed, one update per group. A correction
    // lists most terms once, so there are only a few groups.
    std::map<std::string_view, std::int64_t> counts;
    for (const auto& term : terms) ++counts[term];
    std::map<std::int64_t, std::vector<std::string_view>> by_count;
    for (const auto& [term, count] : counts) by_count[count].push_back(term);

    auto guard = lock();
    // Declared before the transaction, so that the connection's level comes back only after
    // the transaction has ended, also when it is rolled back.
    CommitsWithoutSync unsynced(connection_);
    // All hits of one correction in one write transaction: one commit instead of one per hit.
    // It takes the write lock at once, so another connection's writer is waited for.
    auto transaction = sqlite::Transaction::begin(connection_, "BEGIN IMMEDIATE");
    if (!transaction) return;  // a failed count only loses hits
    // A bound on the parameters of one statement, far below SQLite's limit.
    constexpr std::size_t TERMS_PER_STATEMENT = 500;
    for (const auto& [count, group] : by_count) {
        for (std::size_t first = 0; first < group.size(); first += TERMS_PER_STATEMENT) {
            auto chunk = std::span(group).subspan(first, std::min(TERMS_PER_STATEMENT, group.size() - first));
            // A failed count only loses hits, as the transaction above says.
            (void)add_hits(connection_, count, chunk);
        }
    }
    // A failed commit rolls the hits back: they are lost, the dictionary is unharmed.
    (void)transaction->commit();
}

namespace {

// The whole prompt is held to this many characters, most relevant terms first: the decoder
// reads no more than half its text context of prompt tokens (223), some 700 characters of
// Turkish, and the streaming worker appends the last words dictated after the terms.
constexpr std::size_t PROMPT_CHARS = 1'000;

// Terms that can go into the prompt: the engine's prompt is a C string, so a term holding a NUL
// byte cannot (compared as bytes: SQLite's text functions stop at a NUL); a blank term adds
// nothing, and a term over the length a term may have (a row written by an older build or by
// hand) is left out rather than handed to the tokenizer.
const std::string PROMPT_TERMS_QUERY = fmt::format(
    "SELECT term FROM dictionary WHERE instr(CAST(term AS BLOB), x'00') = 0 "
    "AND length(trim(term, ' ' || char(9, 10, 13))) BETWEEN 1 AND {} GROUP BY term ",
    limits::TERM_CHARS);

}  // namespace

std::string Db::whisper_prompt(std::optional<profile::Profile> context) const {
    const std::string_view context_word = context ? profile::word(*context) : std::string_view();
    auto [guard, connection] = reading();
    // Per distinct term: the context class (0 when no context is asked for or some row has
    // it, 1 when some row has no known context, 2 otherwise), the highest hits, own terms
    // before pack terms, the newest row.
    auto statement =
        connection.prepare(PROMPT_TERMS_QUERY +
                           "ORDER BY MIN(CASE WHEN ?1 = '' THEN 0 WHEN context = ?1 THEN 0 "
                           "WHEN context IS NULL OR context NOT IN ('teknik','sohbet','muzik') THEN 1 ELSE 2 END), "
                           "MAX(COALESCE(hits,0)) DESC, MIN(pack IS NOT NULL), MAX(created_at) DESC LIMIT 48");
    if (statement) {
        if (!statement->bind(1, context_word)) return "";
    } else {
        // A file whose dictionary lacks the later columns (a store opened read-only
        // without the column pass) still gets the user's newest terms.
        statement =
            connection.prepare(PROMPT_TERMS_QUERY + "ORDER BY MIN(pack IS NOT NULL), MAX(created_at) DESC LIMIT 48");
        if (!statement) return "";
    }
    auto terms = readable_rows<std::string>(*statement, [](const sqlite::Statement& row) { return row.text(0); });
    std::string prompt;
    std::size_t chars = 0;
    for (const auto& term : terms) {
        const std::size_t added = util::unicode::char_count(term) + (prompt.empty() ? 0 : 2);
        // A term that does not fit any more is left out; a shorter one after it may still fit.
        if (chars + added > PROMPT_CHARS) continue;
        if (!prompt.empty()) prompt += ", ";
        prompt += term;
        chars += added;
    }
    return prompt;
}

util::Result<std::int64_t> Db::delete_dict_word(const std::string& id) const {
    auto guard = lock();
    return connection_.execute("DELETE FROM dictionary WHERE id = ?1", id);
}

util::Result<std::int64_t> Db::count_pack_terms(const std::string& pack_id) const {
    auto guard = lock();
    auto statement = TRY(connection_.prepare("SELECT COUNT(*) FROM dictionary WHERE pack = ?1"));
    TRY(statement.bind(1, pack_id));
    if (!TRY(statement.step())) return util::fail("Query returned no rows");
    return statement.integer(0);
}

std::vector<std::int64_t> Db::count_pack_terms_each(std::span<const std::string> pack_ids) const {
    std::vector<std::int64_t> counts;
    auto guard = lock();
    for (const auto& pack_id : pack_ids) {
        std::int64_t count = 0;
        auto statement = connection_.prepare("SELECT COUNT(*) FROM dictionary WHERE pack = ?1");
        if (statement && statement->bind(1, pack_id)) {
            auto row = statement->step();
            if (row && *row) count = statement->integer(0).value_or(0);
        }
        counts.push_back(count);
    }
    return counts;
}

util::Result<> Db::install_pack_terms(const std::string& pack_id, std::span<const PackTerm> terms) const {
    const std::string now = util::now_rfc3339();
    auto guard = lock();
    for (const auto& [term, variants] : terms) {
        // A term already present with exactly this text keeps its row and its pack.
        TRY(connection_.execute(
            "INSERT INTO dictionary (id, term, sounds_like, pack, created_at) SELECT ?1, ?2, ?3, ?4, ?5 "
            "WHERE NOT EXISTS (SELECT 1 FROM dictionary WHERE term = ?2)",
            util::uuid_v4(), term, variants, pack_id, now));
    }
    return {};
}

util::Result<std::int64_t> Db::remove_dict_pack(const std::string& pack_id) const {
    auto guard = lock();
    return connection_.execute("DELETE FROM dictionary WHERE pack = ?1", pack_id);
}

// ---- rules

util::Result<std::vector<RuleItem>> Db::list_rules() const {
    auto [guard, connection] = reading();
    auto statement = TRY(connection.prepare("SELECT id, title, instruction, enabled FROM rules ORDER BY created_at"));
    return readable_rows<RuleItem>(statement, [](const sqlite::Statement& row) -> util::Result<RuleItem> {
        auto id = TRY(row.text(0));
        auto title = TRY(row.text(1));
        auto instruction = TRY(row.optional_text(2));
        bool enabled = TRY(row.integer(3)) != 0;
        return RuleItem{std::move(id), std::move(title), std::move(instruction), enabled};
    });
}

std::vector<std::string> Db::active_rule_instructions() const {
    std::vector<std::string> instructions;
    auto rules = list_rules();
    if (!rules) return instructions;
    for (auto& rule : *rules) {
        if (!rule.enabled || !rule.instruction || util::unicode::trim(*rule.instruction).empty()) continue;
        instructions.push_back(std::move(*rule.instruction));
    }
    return instructions;
}

util::Result<> Db::add_rule(const std::string& title, const std::string& instruction) const {
    auto guard = lock();
    TRY(connection_.execute(
        "INSERT INTO rules (id, title, instruction, enabled, created_at) VALUES (?1, ?2, ?3, 1, ?4)", util::uuid_v4(),
        title, instruction, util::now_rfc3339()));
    return {};
}

util::Result<std::int64_t> Db::set_rule_enabled(const std::string& id, bool enabled) const {
    auto guard = lock();
    return connection_.execute("UPDATE rules SET enabled = ?2 WHERE id = ?1", id, std::int64_t{enabled ? 1 : 0});
}

util::Result<std::int64_t> Db::delete_rule(const std::string& id) const {
    auto guard = lock();
    return connection_.execute("DELETE FROM rules WHERE id = ?1", id);
}

// ---- snippets

util::Result<std::vector<SnippetItem>> Db::list_snippets() const {
    auto [guard, connection] = reading();
    auto statement =
        TRY(connection.prepare("SELECT id, trigger, content FROM snippets ORDER BY trigger COLLATE NOCASE"));
    return readable_rows<SnippetItem>(statement, [](const sqlite::Statement& row) -> util::Result<SnippetItem> {
        auto id = TRY(row.text(0));
        auto trigger = TRY(row.text(1));
        auto content = TRY(row.optional_text(2));
        return SnippetItem{std::move(id), std::move(trigger), std::move(content)};
    });
}

std::vector<std::pair<std::string, std::string>> Db::snippet_pairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    auto snippets = list_snippets();
    if (!snippets) return pairs;
    for (auto& snippet : *snippets) {
        // An empty content is a content: the trigger is then removed from the text.
        if (snippet.content) pairs.emplace_back(std::move(snippet.trigger), std::move(*snippet.content));
    }
    return pairs;
}

util::Result<> Db::add_snippet(const std::string& trigger, const std::string& content) const {
    auto guard = lock();
    TRY(connection_.execute(
        "INSERT INTO snippets (id, trigger, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
        util::uuid_v4(), trigger, content, util::now_rfc3339()));
    return {};
}

util::Result<std::int64_t> Db::delete_snippet(const std::string& id) const {
    auto guard = lock();
    return connection_.execute("DELETE FROM snippets WHERE id = ?1", id);
}

// ---- application modes

std::optional<std::string> Db::app_mode(const std::string& app_id) const {
    auto guard = lock();
    auto statement = connection_.prepare("SELECT mode FROM app_modes WHERE bundle_id = ?1");
    if (!statement || !statement->bind(1, app_id)) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    auto mode = statement->text(0);
    if (!mode) return std::nullopt;
    return *mode;
}

util::Result<> Db::set_app_mode(const std::string& app_id, const std::string& mode) const {
    auto guard = lock();
    TRY(connection_.execute(
        "INSERT INTO app_modes (bundle_id, mode) VALUES (?1, ?2) ON CONFLICT(bundle_id) DO UPDATE SET mode = ?2",
        app_id, mode));
    return {};
}

std::vector<AppModeItem> Db::list_app_modes(std::span<const AppModeDefault> defaults) const {
    struct Entry {
        std::optional<std::string> app_name;
        std::string mode;
    };
    // Kept in byte order of the identifier.
    std::map<std::string, Entry> modes;
    for (const auto& [app_id, mode] : defaults) modes[std::string(app_id)] = Entry{std::nullopt, std::string(mode)};

    auto guard = lock();
    if (auto seen = connection_.prepare(
            "SELECT DISTINCT app_bundle_id, app_name FROM sessions WHERE app_bundle_id IS NOT NULL AND "
            "app_bundle_id != ''")) {
        for (auto more = seen->step(); more && *more; more = seen->step()) {
            auto app_id = seen->text(0);
            auto app_name = seen->optional_text(1);
            if (!app_id || !app_name) continue;
            auto found = modes.find(*app_id);
            if (found == modes.end()) {
                modes.emplace(std::move(*app_id), Entry{std::move(*app_name), "auto"});
            } else if (!found->second.app_name) {
                found->second.app_name = std::move(*app_name);
            }
        }
    }
    if (auto chosen = connection_.prepare("SELECT bundle_id, mode FROM app_modes")) {
        for (auto more = chosen->step(); more && *more; more = chosen->step()) {
            auto app_id = chosen->text(0);
            auto mode = chosen->text(1);
            if (!app_id || !mode) continue;
            modes[std::move(*app_id)].mode = std::move(*mode);
        }
    }

    std::vector<AppModeItem> items;
    for (auto& [app_id, entry] : modes) items.push_back({app_id, std::move(entry.app_name), std::move(entry.mode)});
    return items;
}

}  // namespace storage::db
