// Page commands that name a row by its id, or a term pack by its name, through orlo-ipc-call:
// an id or pack that matches nothing is a "not found" error, never a success that changed
// nothing, and the store is left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/store_support.hpp"
#include "support/ipc_call.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

using util::Json;

// Commands and direct SQL share one temporary home here, so a test can seed and inspect the same
// store that the commands work on.
class UnknownIds : public ::testing::Test {
protected:
    test_support::TempDir home;

    // Built from the same folder that is passed to ipc_call as home. If the two paths differed,
    // the comparisons would look at a store the commands never opened.
    std::filesystem::path database() const { return util::paths::store_in(util::paths::data_dir_under(home.path())); }

    // Every table's rows, one text per row, to compare before and after.
    std::vector<std::string> contents() {
        // For the rows seeded below this gives e1|metin|1, d1|Kripto|finans, s1|imza and
        // r1|Kısa|1. In SQL, joining NULL to text gives NULL, so COALESCE keeps a term without a
        // pack from losing its whole row text. ORDER BY id makes two calls comparable, and a
        // change shows up only in the columns selected here.
        auto connection = store_test::raw(database());
        std::vector<std::string> rows;
        for (const char* sql : {"SELECT id || '|' || content || '|' || word_count FROM entries ORDER BY id",
                                "SELECT id || '|' || term || '|' || COALESCE(pack, '') FROM dictionary ORDER BY id",
                                "SELECT id || '|' || trigger FROM snippets ORDER BY id",
                                "SELECT id || '|' || title || '|' || enabled FROM rules ORDER BY id"}) {
            for (auto& row : store_test::texts(connection, sql)) rows.push_back(std::move(row));
        }
        return rows;
    }
};

TEST_F(UnknownIds, EachCommandAnswersNotFoundAndChangesNothing) {
    // A store with one row of each kind, so that "not found" cannot mean "empty table".
    ASSERT_EQ(test_support::ipc_call(home.path(), "get_rules", "{}").run.status, 0);
    {
        // The inserts need tables that already exist, so a command has to succeed first. The block
        // closes this connection before the next command runs.
        auto connection = store_test::raw(database());
        store_test::exec(connection,
                         "INSERT INTO entries (id, content, word_count, is_error, created_at) "
                         "VALUES ('e1', 'metin', 1, 0, '2026-01-01T10:00:00+03:00');"
                         "INSERT INTO snippets (id, trigger, content) VALUES ('s1', 'imza', 'Saygılarımla');"
                         "INSERT INTO rules (id, title, instruction, enabled) VALUES ('r1', 'Kısa', 'Kısa yaz', 1);"
                         "INSERT INTO dictionary (id, term, sounds_like, pack) VALUES ('d1', 'Kripto', '', 'finans');");
    }
    const auto before = contents();

    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // E1 and Finans differ from the stored e1 and finans by one capital, so matching must respect
    // case. Empty names are looked up like others instead of meaning every row, and the id holding
    // SQL text must be treated as a plain value. The message repeats the name unchanged.
    const std::vector<Case> cases = {
        {"update_entry_text", {{"id", "yok"}, {"text", "yeni"}}, "Kayıt bulunamadı: yok"},
        {"update_entry_text", {{"id", ""}, {"text", "yeni"}}, "Kayıt bulunamadı: "},
        {"audio_export_info", {{"id", "yok"}}, "Kayıt bulunamadı: yok"},
        {"audio_export_info", {{"id", "E1"}}, "Kayıt bulunamadı: E1"},
        {"delete_dict_word", {{"id", "yok"}}, "Sözlük kelimesi bulunamadı: yok"},
        {"delete_snippet", {{"id", "yok"}}, "Kısayol metni bulunamadı: yok"},
        {"delete_rule", {{"id", "yok"}}, "Kural bulunamadı: yok"},
        {"toggle_rule", {{"id", "yok"}, {"enabled", false}}, "Kural bulunamadı: yok"},
        {"toggle_rule", {{"id", "' OR 1=1 --"}, {"enabled", false}}, "Kural bulunamadı: ' OR 1=1 --"},
        {"remove_dict_pack", {{"pack", "yok"}}, "Paket bulunamadı: yok"},
        {"remove_dict_pack", {{"pack", "Finans"}}, "Paket bulunamadı: Finans"},
        {"remove_dict_pack", {{"pack", ""}}, "Paket bulunamadı: "},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(test_support::ipc_line(c.command, c.args));
    auto answers = test_support::ipc_call_lines(home.path(), lines).answers_by_line(cases.size());
    // Answer i belongs to line i, so the two lists must keep the same order.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command + " " + cases[i].args.dump());
        // The fallback text makes an answer without an error member fail the comparison and show
        // what came back.
        EXPECT_EQ(answers[i].value("error", std::string("<no error>")), cases[i].error) << answers[i].dump();
    }
    EXPECT_EQ(contents(), before);

    // The same commands with the ids that exist still answer null.
    const std::vector<std::pair<std::string, Json>> known = {
        {"update_entry_text", {{"id", "e1"}, {"text", "yeni metin"}}},
        {"toggle_rule", {{"id", "r1"}, {"enabled", false}}},
        {"delete_rule", {{"id", "r1"}}},
        {"delete_snippet", {{"id", "s1"}}},
        {"remove_dict_pack", {{"pack", "finans"}}},
    };
    // The order in known matters: r1 is toggled before it is deleted, since afterwards its id
    // would be unknown.
    lines.clear();
    for (const auto& [command, args] : known) lines.push_back(test_support::ipc_line(command, args));
    answers = test_support::ipc_call_lines(home.path(), lines).answers_by_line(known.size());
    // The fallback is a string, so a missing value member cannot pass for null.
    for (std::size_t i = 0; i < known.size(); ++i) EXPECT_EQ(answers[i].value("value", Json("<none>")), nullptr) << i;
    auto connection = store_test::raw(database());
    // The count goes from 1 to 2 with the new two-word text, so the update must recount the words.
    EXPECT_EQ(store_test::query_text(connection, "SELECT content || '|' || word_count FROM entries"), "yeni metin|2");
    // Counts cannot be negative, so a sum of 0 proves that the rule, the snippet and d1 are all
    // gone.
    EXPECT_EQ(store_test::query_text(connection,
                                     "SELECT (SELECT COUNT(*) FROM rules) + (SELECT COUNT(*) FROM snippets) + "
                                     "(SELECT COUNT(*) FROM dictionary WHERE id = 'd1')"),
              "0");
}

}  // namespace
