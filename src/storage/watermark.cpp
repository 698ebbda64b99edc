#include "storage/watermark.hpp"

#include <cstdio>

#include <unicode/uchar.h>

#include "speech/stt.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace storage::watermark {

namespace {

constexpr std::string_view SELECT_CANDIDATES =
    "SELECT id, content FROM entries WHERE COALESCE(is_error,0) = 0 AND content IS NOT NULL ORDER BY id";
constexpr std::string_view MARK_ROW = "UPDATE entries SET is_error = 1 WHERE id = ?1";

// Separators, controls, format, private-use, surrogate and unassigned characters have no
// visible form of their own; a plain blank is the one separator shown as itself.
bool printable(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

// A combining mark would attach itself to the quote or the character before it.
bool combining(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0; }

util::Result<> parse_args(const std::vector<std::string>& args, bool& apply) {
    if (args.empty()) {
        apply = false;
        return {};
    }
    if (args.size() == 1 && args[0] == "--uygula") {
        apply = true;
        return {};
    }
    return util::fail("{}", USAGE);
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = util::unicode::next(text, pos);
        switch (c) {
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            default: break;
        }
        if (!printable(c) || combining(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            util::unicode::append(out, c);
        }
    }
    out += '"';
    return out;
}

util::Result<std::vector<std::pair<std::string, std::string>>> clean(const sqlite::Connection& connection, bool apply) {
    // The transaction guard sends ROLLBACK on every early return, so a failed apply marks nothing.
    auto transaction = TRY(sqlite::Transaction::begin(connection, apply ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto select = TRY(connection.prepare(SELECT_CANDIDATES));
        while (TRY(select.step())) {
            auto id = TRY(select.text(0));
            auto content = TRY(select.text(1));
            if (speech::stt::is_watermark_segment(content)) rows.emplace_back(std::move(id), std::move(content));
        }
    }
    if (!apply) {
        transaction.rollback();
        return rows;
    }
    for (const auto& [id, content] : rows) TRY(connection.execute(MARK_ROW, id));
    TRY(transaction.commit());
    return rows;
}

util::Result<> run(const std::vector<std::string>& args) {
    bool apply = false;
    TRY(parse_args(args, apply));
    auto path = util::paths::database_file();
    if (!path) return util::fail("HOME yok");
    // Never created: a missing store is an error, and the schema set-up of the application
    // does not run here.
    int flags = apply ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto connection = TRY(sqlite::Connection::open(*path, flags, BUSY_TIMEOUT_MS));
        rows = TRY(clean(connection, apply));
    }
    std::string report = fmt::format("--watermark-temizle: {} kayıt; {}\n", rows.size(),
                                     apply ? "is_error=1 yapıldı; silinmedi" : "dry-run; değişiklik yok");
    for (const auto& [id, content] : rows) report += fmt::format("{}\t{}\n", id, watermark::quoted(content));
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace storage::watermark
