// Correcting the whole stored history with the current dictionary.

#include "storage/db.hpp"
#include "util/unicode.hpp"

namespace storage::db {

namespace {

// Up to 24 characters before the first difference of the two texts and up to 36 from it on.
std::pair<std::string, std::string> excerpt(std::string_view before, std::string_view after) {
    const std::u32string a = util::unicode::decode(before);
    const std::u32string b = util::unicode::decode(after);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    const std::size_t start = common >= 24 ? common - 24 : 0;
    const std::size_t end = common + 36;
    auto cut = [&](const std::u32string& text) {
        const std::size_t from = std::min(start, text.size());
        return util::unicode::encode(std::u32string_view(text).substr(from, std::min(end, text.size()) - from));
    };
    return {cut(a), cut(b)};
}

}  // namespace

util::Result<ReapplyReport> Db::reapply_dictionary(bool apply) const {
    const auto pairs = dictionary_pairs();
    const auto thin = thin_terms();

    // Held from the read to the commit: a dictation saved meanwhile waits, so it is neither
    // scanned halfway nor overwritten.
    auto guard = lock();
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto statement = TRY(connection_.prepare(
            "SELECT id, content FROM entries WHERE COALESCE(is_error,0) = 0 AND COALESCE(content,'') <> ''"));
        while (TRY(statement.step())) {
            auto id = TRY(statement.text(0));
            auto content = TRY(statement.text(1));
            rows.emplace_back(std::move(id), std::move(content));
        }
    }

    ReapplyReport report;
    report.scanned = rows.size();
    auto transaction = TRY(sqlite::Transaction::begin(connection_, "BEGIN DEFERRED"));
    for (const auto& [id, content] : rows) {
        // Re-correction counts no hits.
        std::string corrected = text::apply_dictionary_full(content, pairs, thin).text;
        if (corrected == content) continue;
        ++report.changed;
        if (report.samples.size() < 6) report.samples.push_back(excerpt(content, corrected));
        if (!apply) continue;
        // The word count follows the text, so the two never disagree.
        const auto words = static_cast<std::int64_t>(util::unicode::word_count(corrected));
        TRY(connection_.execute("UPDATE entries SET content = ?2, word_count = ?3 WHERE id = ?1", id, corrected,
                                words));
    }
    TRY(transaction.commit());
    return report;
}

}  // namespace storage::db
