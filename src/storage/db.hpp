#pragma once
// The local store: one SQLite file holding the history of dictations, the personal
// dictionary, snippets, post-editing rules, per-application modes and the settings table.
//
// One connection behind one mutex. Every operation takes the mutex for its own statements
// and releases it before it returns; an operation built from others lets each of them take
// it by itself, so such a sequence is not one critical section. std::mutex is not poisoned
// by a holder that fails (the guard releases it on unwind), so later lockers go on working.
//
// A store made by open() has a second, read-only connection behind a mutex of its own for the
// reads a dictation makes on its way to the paste (the dictionary, snippets, rules, the prompt,
// the speed ratio): in WAL mode it reads the last committed state while a write of the other
// connection, or of another program, is under way or waits for the write lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/profile.hpp"
#include "storage/sqlite.hpp"
#include "text/text_rules.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace storage::db {

// Measurements that travel with every saved dictation.
struct EntryTelemetry {
    std::optional<std::int64_t> stt_ms;
    std::optional<std::int64_t> enhance_ms;
    std::optional<std::int64_t> paste_ms;
    std::optional<std::int64_t> total_ms;
    std::optional<std::string> model;
    std::optional<std::string> audio_device;
    std::optional<std::string> tier;  // "organize" or "direct"

    bool operator==(const EntryTelemetry&) const = default;
};

// One row of the history list.
struct HistoryItem {
    EntryTelemetry telemetry;
    std::optional<std::string> id;
    std::optional<std::string> content;
    std::optional<std::string> raw_content;
    std::optional<std::string> app_name;
    std::optional<std::string> app_bundle_id;
    std::optional<std::string> audio_path;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> created_at;
    std::optional<std::string> typed_context;
    std::optional<std::string> screen_path;
};

// One dictation as input of the benchmark modes.
struct BenchEntry {
    std::string id;
    std::optional<std::string> content;
    std::optional<std::string> raw_content;
    std::optional<std::string> audio_path;
    std::int64_t duration_ms = 0;
};

// The four results behind the usage statistics, in the order they are read.
struct StatsData {
    std::int64_t total_words = 0;
    std::int64_t total_duration_ms = 0;
    std::int64_t total_entries = 0;
    std::vector<std::string> days;          // distinct local dates "YYYY-MM-DD", newest first, ≤ 90
    std::int64_t today_count = 0;           // entries of the current local day
    std::vector<std::int64_t> total_ms_7d;  // total times of the last 7 × 24 hours, ascending
};

struct DictItem {
    std::string id;
    std::string term;
    std::optional<std::string> sounds_like;
};

struct RuleItem {
    std::string id;
    std::string title;
    std::optional<std::string> instruction;
    bool enabled = true;
};

struct SnippetItem {
    std::string id;
    std::string trigger;
    std::optional<std::string> content;
};

struct PackInfo {
    std::string id;
    std::string label;
    std::int64_t total = 0;
    std::int64_t installed = 0;
};

struct AppModeItem {
    std::string bundle_id;
    std::optional<std::string> app_name;
    std::string mode;
};

// The history re-correction's findings.
struct ReapplyReport {
    std::uint64_t scanned = 0;
    std::uint64_t changed = 0;
    std::vector<std::pair<std::string, std::string>> samples;  // (before, after), at most 6
};

// (spoken form, term): the input of the dictionary application.
using DictPair = text::DictionaryPair;

// A built-in application mode: (application identifier, mode).
using AppModeDefault = std::pair<std::string_view, std::string_view>;

// A term of a pack: (term, comma-separated spoken variants).
using PackTerm = std::pair<std::string, std::string>;

// The records as the pages receive them: keys in declaration order, absent values as null.
util::Json to_json(const HistoryItem& item);
util::Json to_json(const DictItem& item);
util::Json to_json(const RuleItem& item);
util::Json to_json(const SnippetItem& item);
util::Json to_json(const PackInfo& item);
util::Json to_json(const AppModeItem& item);
util::Json to_json(const ReapplyReport& report);

// The pieces of a comma-separated variants text, trimmed of white space, empty ones left out.
std::vector<std::string_view> split_variants(std::string_view variants);

// Union of two comma-separated variant lists: pieces trimmed, empty ones dropped, a piece
// whose Turkish lower case equals that of an earlier one dropped, joined with ", ".
std::string merge_variants(std::string_view first, std::string_view second);

class Db {
public:
    // Opens or creates the database at `path`, brings the schema up to date and prepares
    // the dictionary. Fails with SQLite's message of the first step that fails.
    static util::Result<std::shared_ptr<Db>> open(const std::filesystem::path& path);

    // Wraps a connection opened elsewhere (the benchmarks' read-only one); runs nothing on it.
    static std::shared_ptr<Db> from_connection(sqlite::Connection connection);

    explicit Db(sqlite::Connection connection) : connection_(std::move(connection)) {}
    Db(sqlite::Connection connection, std::filesystem::path audio_dir)
            : connection_(std::move(connection)), audio_dir_(std::move(audio_dir)) {}
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // ---- settings table
    // The value of `key`; none when there is no row, when the value is NULL and on any error.
    std::optional<std::string> get_setting(std::string_view key) const;
    util::Result<> set_setting(std::string_view key, std::string_view value) const;

    // Run at every application start: empties the retired cloud API key (its row stays) and
    // deletes the retired cloud post-editing settings, under one hold of the lock. Secure
    // delete is on for the scrub, so the key's old bytes are overwritten rather than left in
    // the file's free space.
    util::Result<> scrub_retired_settings() const;

    // "audio" beside the store file; empty for a store made from a bare connection.
    const std::filesystem::path& audio_dir() const { return audio_dir_; }

    // ---- recordings (the daily retention)
    // Every non-NULL entries.audio_path.
    util::Result<std::unordered_set<std::string>> referenced_audio_paths() const;

    // Deletes one recording and its lossless copy together with the history's pointers to it,
    // or changes none of them: inside a transaction it clears the rows that point at `path`,
    // moves the file and its copy (when that is a regular file) to hidden temporary names
    // beside them, commits, and only then deletes both; when the commit fails both go back
    // under their names. A copy that cannot be deleted after the commit is logged as WARN and
    // left to the next sweep. The connection lock is held throughout. Call with
    // storage::retention::AUDIO_IO held. `stored_as` names further texts the rows may hold for
    // the same file (a path under a data folder that has moved since).
    util::Result<> remove_audio(const std::filesystem::path& path,
                                const std::vector<std::string>& stored_as = {}) const;

    // ---- entries and sessions
    util::Result<> save_entry(const std::string& entry_id, const std::string& content, const std::string& raw_content,
                              const std::optional<std::string>& app_name,
                              const std::optional<std::string>& app_bundle_id,
                              const std::optional<std::string>& audio_path, std::int64_t duration_ms,
                              std::int64_t word_count, const std::optional<std::string>& typed_context,
                              const std::optional<std::string>& screen_path, const EntryTelemetry& telemetry) const;
    util::Result<> set_total_ms(const std::string& entry_id, std::int64_t total_ms) const;
    // The number of entries changed: 0 when no entry has the id.
    util::Result<std::int64_t> update_entry_content(const std::string& entry_id, const std::string& content,
                                                    std::int64_t word_count) const;
    util::Result<> update_retranscription(const std::string& entry_id, const std::string& content,
                                          const std::string& raw_content, std::int64_t word_count) const;

    // Non-error entries joined with their sessions rows, newest first; a negative limit
    // means no limit.
    util::Result<std::vector<HistoryItem>> history(std::int64_t limit) const;
    util::Result<StatsData> stats() const;
    util::Result<std::vector<BenchEntry>> bench_entries(bool text_mode) const;
    util::Result<std::optional<std::string>> entry_audio_path(const std::string& entry_id) const;
    // Whether an entry with this id is stored.
    util::Result<bool> has_entry(const std::string& entry_id) const;
    // (raw transcript, final text) of the 200 newest non-error entries, missing texts empty.
    util::Result<std::vector<std::pair<std::string, std::string>>> recent_correction_records() const;
    // Median ratio of speech-to-text time to recording time; 0.05 without enough data.
    double recent_stt_ratio() const;
    // (with a time, 7,900–8,500 ms, ≥ 29,900 ms); none without an `enhance_ms` column.
    util::Result<std::optional<std::array<std::int64_t, 3>>> enhance_latency_counts() const;

    // ---- dictionary
    util::Result<std::vector<DictItem>> list_dictionary() const;
    std::vector<DictPair> dictionary_pairs() const;
    std::vector<std::string> dictionary_guide() const;
    text::ThinTerms thin_terms() const;
    void bump_dict_hits(std::span<const std::string> terms) const;
    // The dictionary applied to a transcript: the corrected text and the terms it used, read
    // without writing, so that a caller can count the hits (bump_dict_hits) when it suits it.
    text::DictionaryResult dictionary_correction(const std::string& text) const;
    // The same, with the hits counted at once.
    std::string correct_transcript(const std::string& text) const;
    std::string whisper_prompt(std::optional<profile::Profile> context) const;
    // The 12 dictionary terms seen most often in the recent corrected texts, joined with ", ".
    util::Result<std::string> frequent_whisper_prompt() const;
    // The write operations below answer the number of rows they changed (0 for an id or pack
    // that matches nothing).
    util::Result<std::int64_t> delete_dict_word(const std::string& id) const;
    util::Result<std::int64_t> count_pack_terms(const std::string& pack_id) const;
    // count_pack_terms of each id under one hold of the lock, 0 for a count that fails: a
    // list of packs never shows one pack counted before and another after a change.
    std::vector<std::int64_t> count_pack_terms_each(std::span<const std::string> pack_ids) const;
    util::Result<> install_pack_terms(const std::string& pack_id, std::span<const PackTerm> terms) const;
    util::Result<std::int64_t> remove_dict_pack(const std::string& pack_id) const;
    // Adds the term, or merges the variants into the row of the same term (trimmed, Turkish
    // lower case). Without a pack the word is the user's: a row it merges into becomes the
    // user's own (its pack is cleared), so removing that pack no longer deletes the user's
    // variants. With a pack (a pack file's import) the row keeps the pack it has.
    util::Result<> upsert_dict_word(const std::string& term, const std::string& sounds_like,
                                    const std::optional<std::string>& pack,
                                    const std::optional<std::string>& suffix_harmony,
                                    const std::optional<std::string>& context) const;

    // ---- rules
    util::Result<std::vector<RuleItem>> list_rules() const;
    std::vector<std::string> active_rule_instructions() const;
    util::Result<> add_rule(const std::string& title, const std::string& instruction) const;
    util::Result<std::int64_t> set_rule_enabled(const std::string& id, bool enabled) const;
    util::Result<std::int64_t> delete_rule(const std::string& id) const;

    // ---- snippets
    util::Result<std::vector<SnippetItem>> list_snippets() const;
    std::vector<std::pair<std::string, std::string>> snippet_pairs() const;
    util::Result<> add_snippet(const std::string& trigger, const std::string& content) const;
    util::Result<std::int64_t> delete_snippet(const std::string& id) const;

    // ---- application modes
    std::optional<std::string> app_mode(const std::string& app_id) const;
    util::Result<> set_app_mode(const std::string& app_id, const std::string& mode) const;
    std::vector<AppModeItem> list_app_modes(std::span<const AppModeDefault> defaults) const;

    // ---- history re-correction
    util::Result<ReapplyReport> reapply_dictionary(bool apply) const;

    // ---- dictionary preparation run by open()
    void seed_batch(std::string_view marker, std::span<const PackTerm> rows) const;
    util::Result<> dict_cleanup_v1() const;
    void load_local_packs(const std::filesystem::path& folder) const;
    void dict_hits_bootstrap_v1() const;

private:
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }

    // The read-only connection with its lock held; the main one (and its lock) for a store
    // made from a bare connection.
    struct Reading {
        std::unique_lock<std::mutex> guard;
        const sqlite::Connection& connection;
    };
    Reading reading() const {
        if (reader_) return {std::unique_lock(read_mutex_), *reader_};
        return {lock(), connection_};
    }

    // The settings row of `key`: an error is kept apart from "no value".
    util::Result<std::optional<std::string>> read_setting(std::string_view key) const;
    // Whether a one-time step guarded by `marker` should run: only when the marker has no
    // value. A marker that cannot be read skips the step for this open.
    bool marker_missing(std::string_view marker) const;
    // Writes the marker "done" when it has no value, in one statement, and answers whether
    // this call wrote it: of several stores opening one file at once, exactly one runs the
    // step. A claim that fails skips the step for this open.
    bool claim_marker(std::string_view marker) const;

    util::Result<> migrate_schema() const;
    util::Result<> add_missing_columns() const;
    util::Result<> prepare_dictionary(const std::filesystem::path& path) const;

    // A stored recording path as the program uses it: under a data folder that has moved since
    // the row was written, the file of the same name in this store's audio folder
    // (storage::retention::resolve_recording); the row itself keeps its text.
    std::optional<std::string> resolved_audio_path(std::optional<std::string> stored) const;

    mutable std::mutex mutex_;
    sqlite::Connection connection_;
    mutable std::mutex read_mutex_;
    std::optional<sqlite::Connection> reader_;
    // "audio" beside the store file; empty for a store made from a bare connection.
    std::filesystem::path audio_dir_;
};

}  // namespace storage::db
