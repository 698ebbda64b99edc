// The dictionary, term-pack, snippet, rule and application-mode commands through orlo-ipc-call:
// the real router on a store of the test's own HOME, with the rows looked at in the SQLite file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "storage/store_support.hpp"
#include "support/ipc_call.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

using store_test::exec;
using store_test::texts;
using util::Json;

// One answer: the value, or the error text.
struct Reply {
    // Null both when a command answers null and when it fails, so a test looks at `error` or ok()
    // before it reads anything into a null value.
    Json value;
    std::string error;
    bool ok() const { return error.empty(); }
};

// GoogleTest builds a new fixture object for each test, so each one starts with a fresh temporary
// home and no store. Commands run in processes of their own; what one leaves for the next goes
// through the store under that home, which the tests also read and fill directly with SQL.
class DictionaryCommands : public ::testing::Test {
protected:
    test_support::TempDir home;

    // Built from the temporary home with the program's own path functions, so the SQL helpers look
    // at the file the commands write.
    std::filesystem::path database() const { return util::paths::store_in(util::paths::data_dir_under(home.path())); }

    // One command in a process of its own.
    Reply call(const std::string& name, const Json& args = Json::object()) {
        // An answer that starts with "ERR:" is a failure, and the text after those four characters
        // becomes the error, so "ERR:abc" gives "abc". Anything else has to parse as JSON.
        std::string last = test_support::ipc_call(home.path(), name, args.dump()).answer();
        if (last.rfind("ERR:", 0) == 0) return {nullptr, last.substr(4)};
        return {Json::parse(last), {}};
    }

    // Inline commands in one process, answered in order.
    std::vector<Reply> calls(const std::vector<std::pair<std::string, Json>>& commands) {
        std::vector<std::string> lines;
        for (const auto& [name, args] : commands) lines.push_back(test_support::ipc_line(name, args));
        std::vector<Reply> replies;
        // The answers are matched to the commands by position, so replies[i] belongs to
        // commands[i] and the tests can index by the place in their list.
        for (const Json& answer : test_support::ipc_call_lines(home.path(), lines).answers_by_line(commands.size())) {
            if (answer.contains("error")) {
                replies.push_back({nullptr, answer["error"].get<std::string>()});
            } else {
                // An answer without a "value" field gives a null value, the same as an explicit
                // null, so a command that returns nothing compares equal to nullptr either way.
                replies.push_back({answer.is_object() && answer.contains("value") ? answer["value"] : Json(), {}});
            }
        }
        return replies;
    }

    // For commands that succeed with a null value. The ASSERT only leaves this helper: after a
    // failure the calling test is marked failed but runs on with its next line.
    void ok(const std::string& name, const Json& args = Json::object()) {
        auto reply = call(name, args);
        ASSERT_TRUE(reply.ok()) << name << ": " << reply.error;
        EXPECT_EQ(reply.value, nullptr) << name;
    }

    // Goes through the command rather than the table, so the counts compared are the ones the
    // program reports.
    Json packs() {
        auto reply = call("get_dict_packs");
        EXPECT_TRUE(reply.ok()) << reply.error;
        return reply.value;
    }

    // The failure is recorded without stopping the test; -1 is returned because it can't equal a
    // real count.
    std::int64_t installed(const std::string& pack) {
        for (const auto& record : packs()) {
            if (record["id"] == pack) return record["installed"].get<std::int64_t>();
        }
        ADD_FAILURE() << "no pack " << pack;
        return -1;
    }

    // Reads the file afresh on each call, outside the router. The tests compare one string per
    // row, so a query that has to check several columns joins them with '|', and COALESCE makes a
    // NULL visible as text.
    std::vector<std::string> column(const std::string& sql) { return texts(store_test::raw(database()), sql); }
};

// Comparing the dumped text rather than picked fields also pins the order of the packs and of the
// fields inside each record.
TEST_F(DictionaryCommands, PackListOnAnEmptyStoreHoldsTheSixPacksInTableOrder) {
    const Json expected = Json::parse(R"([
        {"id":"yazilim","label":"Yazılım & Teknoloji","total":36,"installed":0},
        {"id":"finans","label":"Finans & Kripto","total":18,"installed":0},
        {"id":"muzik","label":"Müzik & Prodüksiyon","total":22,"installed":0},
        {"id":"saglik","label":"Sağlık & Tıp","total":18,"installed":0},
        {"id":"hukuk","label":"Hukuk","total":16,"installed":0},
        {"id":"pazarlama","label":"Pazarlama & Sosyal Medya","total":18,"installed":0}])");
    EXPECT_EQ(packs().dump(), expected.dump());
}

// The packs are installed one after another into the same store, so each must reach its full total
// with the earlier ones still present.
TEST_F(DictionaryCommands, EveryPackInstallsAllItsTermsOnceWithOneCreationTime) {
    const std::vector<std::pair<std::string, std::int64_t>> totals = {
        {"yazilim", 36}, {"finans", 18}, {"muzik", 22}, {"saglik", 18}, {"hukuk", 16}, {"pazarlama", 18}};
    for (const auto& [pack, total] : totals) {
        ok("apply_dict_pack", {{"pack", pack}});
        ok("apply_dict_pack", {{"pack", pack}});  // a second install adds nothing
        EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary WHERE pack = '" + pack + "'"),
                  std::vector<std::string>{std::to_string(total)})
            << pack;
        // One distinct time for all rows of a pack means they share a single stamp, and that the
        // repeated install left no row with a later one.
        EXPECT_EQ(column("SELECT COUNT(DISTINCT created_at) FROM dictionary WHERE pack = '" + pack + "'"),
                  std::vector<std::string>{"1"})
            << pack;
    }
    // The list command has to agree with the row counts taken by SQL above.
    for (const auto& record : packs()) EXPECT_EQ(record["installed"], record["total"]) << record.dump();
    // The rows are the pack's as shipped.
    EXPECT_EQ(column("SELECT sounds_like FROM dictionary WHERE term = 'Ethereum'"),
              std::vector<std::string>{"itiriyım, ethereum, etheryum, eteryum"});
}

// The pack has 18 terms and Bitcoin is already there as the user's row, so the install leaves that
// row outside the pack and reports 17.
TEST_F(DictionaryCommands, AUsersWordBeforeThePackIsNeitherCountedNorRemovedWithIt) {
    ok("add_dict_word", {{"term", "Bitcoin"}, {"soundsLike", ""}});
    ok("apply_dict_pack", {{"pack", "finans"}});
    EXPECT_EQ(installed("finans"), 17);
    EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary WHERE term = 'Bitcoin'"), std::vector<std::string>{"1"});

    ok("remove_dict_pack", {{"pack", "finans"}});
    EXPECT_EQ(installed("finans"), 0);
    // The row's pack is NULL, which is why removing the pack's rows passes it by.
    EXPECT_EQ(column("SELECT COALESCE(pack, 'NULL'), sounds_like FROM dictionary WHERE term = 'Bitcoin'"),
              std::vector<std::string>{"NULL"});
    // Terms that only the pack brought are gone, so the zero reported above is a real removal.
    EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary WHERE term IN ('Ethereum', 'NFT', 'bilanço')"),
              std::vector<std::string>{"0"});
}

// Installing a pack compares terms with their letter case: "bitcoin" doesn't stand in for
// "Bitcoin", so all 18 are added. Adding a word by hand behaves differently and merges into a row
// that differs only in case, as the github test shows.
TEST_F(DictionaryCommands, AUsersRowInAnotherLetterCaseStandsBesideThePacksRow) {
    ok("add_dict_word", {{"term", "bitcoin"}, {"soundsLike", "bitkoyn"}});
    ok("apply_dict_pack", {{"pack", "finans"}});
    EXPECT_EQ(installed("finans"), 18);
    EXPECT_EQ(column("SELECT term || '|' || COALESCE(pack, 'NULL') FROM dictionary WHERE term IN ('bitcoin', "
                     "'Bitcoin') ORDER BY term"),
              (std::vector<std::string>{"Bitcoin|finans", "bitcoin|NULL"}));
}

// One pack is installed first so that the count to be preserved includes pack rows as well.
TEST_F(DictionaryCommands, AnUnknownPackIsRefusedWithNothingWritten) {
    ok("apply_dict_pack", {{"pack", "hukuk"}});
    const auto before = column("SELECT COUNT(*) FROM dictionary");
    // Only the exact id is accepted: another letter case, the label shown to the user, a trailing
    // blank, a part of a label and the empty name are each refused, and the error repeats the name
    // as it was sent.
    for (const std::string pack : {"Finans", "Finans & Kripto", "finans ", "Yazılım", ""}) {
        auto reply = call("apply_dict_pack", {{"pack", pack}});
        EXPECT_EQ(reply.error, "bilinmeyen paket: " + pack);
    }
    EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary"), before);
    // Removing a name that is neither a built-in pack nor carried by a row is refused the same
    // way; a built-in pack that is not installed is simply removed already.
    EXPECT_EQ(call("remove_dict_pack", {{"pack", "Finans"}}).error, "Paket bulunamadı: Finans");
    ok("remove_dict_pack", {{"pack", "finans"}});
    EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary"), before);
}

// The blanks around " github " are trimmed and the word is matched without regard to case, so it
// lands on the pack's "GitHub" row instead of making a new one. That row then stops belonging to
// the pack.
TEST_F(DictionaryCommands, AWordMergedIntoAPackRowBecomesTheUsersOwnAndSurvivesThePacksRemoval) {
    ok("apply_dict_pack", {{"pack", "yazilim"}});
    ok("add_dict_word", {{"term", " github "}, {"soundsLike", "git hub, GITHAB, githup"}});

    auto dictionary = call("get_dictionary");
    ASSERT_TRUE(dictionary.ok()) << dictionary.error;
    std::vector<Json> github;
    for (const auto& item : dictionary.value) {
        std::string term = item["term"];
        // The parameter is unsigned char because tolower is undefined for negative values, which
        // the bytes of Turkish letters would be where char is signed. Folding the ASCII letters is
        // enough to find "github".
        std::ranges::transform(term, term.begin(), [](unsigned char c) { return std::tolower(c); });
        if (term == "github") github.push_back(item);
    }
    // Exactly one match shows a merge; a separate row for the user's word would make it two.
    ASSERT_EQ(github.size(), 1u) << dictionary.value.dump();
    // The existing spelling wins over the one typed. The row's variants keep their places, GITHAB
    // is not added beside githab because case is ignored, and the new githup goes to the end.
    EXPECT_EQ(github[0]["term"], "GitHub");
    EXPECT_EQ(github[0]["sounds_like"], "githab, git hab, gıthab, git hub, githup");
    // The merged row no longer counts for the pack: 36 - 1 = 35.
    EXPECT_EQ(installed("yazilim"), 35);

    // Removal takes the rows still marked with the pack's id, so GitHub stays with its merged
    // variants while its former neighbours go.
    ok("remove_dict_pack", {{"pack", "yazilim"}});
    EXPECT_EQ(column("SELECT term || '|' || COALESCE(pack, 'NULL') || '|' || sounds_like FROM dictionary WHERE "
                     "term = 'GitHub'"),
              std::vector<std::string>{"GitHub|NULL|githab, git hab, gıthab, git hub, githup"});
    EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary WHERE term IN ('GitLab', 'Docker', 'Supabase')"),
              std::vector<std::string>{"0"});
}

// A new store already holds the three seeded terms Orlo, Orlo Sayl and Ostrel, which is why two
// added words give a list of five.
TEST_F(DictionaryCommands, WordsAreListedByTermWithoutRegardToCaseAndDeletedById) {
    ok("add_dict_word", {{"term", "zeta"}, {"soundsLike", ""}});
    ok("add_dict_word", {{"term", "Alfa"}, {"soundsLike", " alfa ,, elfa "}});
    auto listed = call("get_dictionary").value;
    std::vector<std::string> terms;
    for (const auto& item : listed) terms.push_back(item["term"]);
    EXPECT_EQ(terms, (std::vector<std::string>{"Alfa", "Orlo", "Orlo Sayl", "Ostrel", "zeta"}));
    // The variants are split at commas, trimmed, rid of the empty piece between ",," and joined
    // again with ", ".
    EXPECT_EQ(listed[0]["sounds_like"], "alfa, elfa");
    // The three fields are id, term and sounds_like; the pack a row belongs to is not part of the
    // listing.
    EXPECT_EQ(listed[0].size(), 3u);

    ok("delete_dict_word", {{"id", listed[0]["id"]}});
    EXPECT_EQ(column("SELECT COUNT(*) FROM dictionary WHERE term = 'Alfa'"), std::vector<std::string>{"0"});
}

// A NUL byte ("\u0000" on the page) in a term would reach the speech engine's prompt, which is a
// C string; neither a new term nor variants merged into an existing one are taken.
TEST_F(DictionaryCommands, ATermOrVariantWithANulByteIsRefusedWithNothingWritten) {
    ASSERT_TRUE(call("get_dictionary").ok());  // creates the store with its seeds
    // The contents are kept, not just a row count, because variants merged into an existing term
    // would change a row without changing the count.
    const auto before = column("SELECT term || '|' || COALESCE(sounds_like, '') FROM dictionary ORDER BY id");
    // The length is passed explicitly: built from the literal alone, the string would end at the
    // NUL and be empty.
    const std::string nul("\0", 1);
    // The byte is tried in the term, in a variant of a new term, and as the whole variant text for
    // the seeded term Orlo, which takes the merge path.
    for (const auto& [term, sounds_like] : std::vector<std::pair<std::string, std::string>>{
             {"Kuber" + nul + "netes", ""}, {"Kubernetes", "kuber" + nul + "netis"}, {"Orlo", nul}}) {
        auto reply = call("add_dict_word", {{"term", term}, {"soundsLike", sounds_like}});
        EXPECT_EQ(reply.error, "Sözlük terimi ve okunuşları NUL karakteri içeremez.") << term;
    }
    EXPECT_EQ(column("SELECT term || '|' || COALESCE(sounds_like, '') FROM dictionary ORDER BY id"), before);
}

// `count` copies of `piece`.
std::string times(std::size_t count, std::string_view piece) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Every text a term, a snippet or a rule may hold, at and over its limit, and the blank ones,
// through the commands: a refused call answers its text and writes nothing, an accepted one
// writes its row. Lengths count characters of the trimmed text, so two-byte letters and the
// blanks around a text do not count against it.
TEST_F(DictionaryCommands, TextsAtTheirLimitsAreTakenAndLongerOrBlankOnesRefusedWithNothingWritten) {
    // The expected errors are compared word for word, so a change to a message in the program has
    // to be made here too.
    const std::string term_long = "Sözlük terimi en fazla 200 karakter olabilir.";
    const std::string term_empty = "Sözlük terimi boş olamaz.";
    const std::string variant_empty = "Okunuşlar yalnız virgülden oluşamaz: bir okunuş yazın ya da alanı boş bırakın.";
    const std::string variant_long = "Bir okunuş en fazla 200 karakter olabilir.";
    const std::string variants_long = "Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.";
    const std::string trigger_empty = "Kısayolun tetiği boş olamaz.";
    const std::string trigger_long = "Kısayolun tetiği en fazla 200 karakter olabilir.";
    const std::string snippet_long = "Kısayolun metni en fazla 10.000 karakter olabilir.";
    const std::string title_empty = "Kuralın başlığı boş olamaz.";
    const std::string title_long = "Kuralın başlığı en fazla 200 karakter olabilir.";
    const std::string instruction_long = "Kuralın talimatı en fazla 2.000 karakter olabilir.";
    // Ten variants of 198 to 200 letters: 2,000 characters with their separators, and 2,001.
    std::string variants_2000;
    std::string variants_2001;
    // Nine variants of 198 letters and one of 200 make 1,982, and nine ", " separators add 18,
    // which gives 2,000. The second list has one "x" more in its first variant. That variant is
    // then 199 long, so the list can only fail for its total, not for a single variant. A letter
    // of its own for each variant keeps them all different.
    for (int i = 0; i < 10; ++i) {
        const std::string letter(1, static_cast<char>('a' + i));
        variants_2000 += (i ? ", " : "") + times(i == 9 ? 200 : 198, letter);
        variants_2001 += (i ? ", " : "") + times(i == 9 ? 200 : 198, letter) + (i == 0 ? "x" : "");
    }
    struct Case {
        std::string command;
        Json args;
        std::string error;  // empty: taken
    };
    const auto word = [](std::string term, std::string sounds) {
        return Json{{"term", std::move(term)}, {"soundsLike", std::move(sounds)}};
    };
    const auto snippet = [](std::string trigger, std::string content) {
        return Json{{"trigger", std::move(trigger)}, {"content", std::move(content)}};
    };
    const auto rule = [](std::string title, std::string instruction) {
        return Json{{"title", std::move(title)}, {"instruction", std::move(instruction)}};
    };
    // 200 "ş" are 400 bytes but 200 characters, so they are taken; 200 "u" with two blanks on each
    // side are taken after trimming. A no-break space counts as blank. Blank variants are allowed,
    // but commas with nothing between them are not. "Virgüllü" is refused twice and then taken
    // with "b", so its row must hold only that. The inputs of 100,000 pieces are far over the
    // limits and must get the same errors as those one character over.
    const std::vector<Case> cases = {
        {"add_dict_word", word("", "merhaba"), term_empty},
        {"add_dict_word", word("   ", "merhaba"), term_empty},
        {"add_dict_word", word("\t\u00a0\n", ""), term_empty},
        {"add_dict_word", word(times(200, "t"), ""), ""},
        {"add_dict_word", word("  " + times(200, "u") + "  ", "u"), ""},
        {"add_dict_word", word(times(200, "ş"), ""), ""},
        {"add_dict_word", word(times(201, "v"), ""), term_long},
        {"add_dict_word", word(times(100'000, "w"), ""), term_long},
        {"add_dict_word", word("Boşluklu", "   "), ""},
        {"add_dict_word", word("Virgüllü", ","), variant_empty},
        {"add_dict_word", word("Virgüllü", " , ,\t, "), variant_empty},
        {"add_dict_word", word("Virgüllü", " ,b,, "), ""},
        {"add_dict_word", word("Okunuşlu", times(200, "ç")), ""},
        {"add_dict_word", word("Okunuşlu2", "kısa, " + times(201, "o")), variant_long},
        {"add_dict_word", word("Listeli", variants_2000), ""},
        {"add_dict_word", word("Listeli2", variants_2001), variants_long},
        {"add_dict_word", word("Listeli3", times(100'000, "l, ")), variants_long},
        {"add_snippet", snippet("", "metin"), trigger_empty},
        {"add_snippet", snippet(" \t ", "metin"), trigger_empty},
        {"add_snippet", snippet(times(200, "k"), ""), ""},
        {"add_snippet", snippet(times(201, "k"), "metin"), trigger_long},
        {"add_snippet", snippet("mektup", times(10'000, "ğ")), ""},
        {"add_snippet", snippet("mektup2", times(10'001, "m")), snippet_long},
        {"add_rule", rule("", "Kısa yaz"), title_empty},
        {"add_rule", rule("  ", "Kısa yaz"), title_empty},
        {"add_rule", rule(times(200, "r"), ""), ""},
        {"add_rule", rule(times(201, "r"), ""), title_long},
        {"add_rule", rule("Uzun", times(2'000, "ı")), ""},
        {"add_rule", rule("Uzun2", times(2'001, "i")), instruction_long},
    };
    ASSERT_TRUE(call("get_dictionary").ok());  // creates the store with its seeds
    const std::string rows =
        "SELECT (SELECT COUNT(*) FROM dictionary) || '/' || (SELECT COUNT(*) FROM snippets) || '/' || "
        "(SELECT COUNT(*) FROM rules)";
    // The leading d, s or r tells which table a row came from, so equal texts in two tables stay
    // apart. The rows come back sorted by their bytes, the order std::string compares in, which
    // set_difference below relies on.
    const std::string all_rows =
        "SELECT 'd' || term || '|' || COALESCE(sounds_like, '') FROM dictionary UNION ALL "
        "SELECT 's' || trigger || '|' || COALESCE(content, '') FROM snippets UNION ALL "
        "SELECT 'r' || title || '|' || COALESCE(instruction, '') FROM rules ORDER BY 1";
    std::vector<std::pair<std::string, Json>> commands;
    for (const auto& c : cases) commands.emplace_back(c.command, c.args);
    auto before = column(all_rows);
    // All the cases run in one process and share one store, so a refused case that left something
    // behind would show up in the comparison at the end.
    const auto replies = calls(commands);
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The arguments can be hundreds of thousands of characters long, so the failure text shows
        // just their beginning.
        const std::string shown = cases[i].command + " " + cases[i].args.dump().substr(0, 80);
        EXPECT_EQ(replies[i].error, cases[i].error) << shown;
        if (cases[i].error.empty()) {
            EXPECT_EQ(replies[i].value, nullptr) << shown;
        }
    }
    // Each taken case added its row (the term with blanks around it merged into the first
    // one), and nothing else changed.
    auto after = column(all_rows);
    std::vector<std::string> added;
    // Both inputs must be sorted alike; what remains is the rows that are in `after` but not in
    // `before`.
    std::ranges::set_difference(after, before, std::back_inserter(added));
    std::vector<std::string> expected = {
        "d" + times(200, "t") + "|",
        "d" + times(200, "u") + "|u",
        "d" + times(200, "ş") + "|",
        "dBoşluklu|",
        "dVirgüllü|b",
        "dOkunuşlu|" + times(200, "ç"),
        "dListeli|" + variants_2000,
        "s" + times(200, "k") + "|",
        "smektup|" + times(10'000, "ğ"),
        "r" + times(200, "r") + "|",
        "rUzun|" + times(2'000, "ı"),
    };
    // The list above is written in table order and has to be put into the byte order of `added`
    // before the two are compared.
    std::ranges::sort(expected);
    EXPECT_EQ(added.size(), expected.size());
    EXPECT_EQ(added, expected);
    // The difference shows additions only. With the total also grown by exactly that number, no
    // earlier row can have disappeared or been altered.
    EXPECT_EQ(after.size(), before.size() + expected.size()) << call("get_dictionary").value.dump().substr(0, 200);
}

// Variants merged one word at a time stay within what a term may hold: a merge that would pass
// the bound is refused and the row keeps its variants.
TEST_F(DictionaryCommands, VariantsMergedIntoATermStayWithinTheirBound) {
    std::string half_a;
    std::string half_b;
    // Each variant is 3 + 16 = 19 characters, so 90 of them with 89 separators make 1,710 + 178 =
    // 1,888. Either half fits within 2,000 by itself, but merged they would need 1,888 + 2 + 1,888
    // = 3,778.
    for (int i = 0; i < 90; ++i) {
        half_a += fmt::format("{}a{:02}", i ? ", " : "", i) + times(16, "x");
        half_b += fmt::format("{}b{:02}", i ? ", " : "", i) + times(16, "y");
    }
    // The second and third calls address the first one's row: case is ignored, the Turkish "İ"
    // matches "i", and the trailing blank is trimmed. "son" fits, since 1,888 + 2 + 3 = 1,893,
    // which shows that the refusal before it didn't block the row for later merges.
    auto replies = calls({{"add_dict_word", {{"term", "Birikim"}, {"soundsLike", half_a}}},
                          {"add_dict_word", {{"term", "birikim"}, {"soundsLike", half_b}}},
                          {"add_dict_word", {{"term", "BİRİKİM "}, {"soundsLike", "son"}}}});
    EXPECT_EQ(replies[0].error, "");
    EXPECT_EQ(replies[1].error, "Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.");
    EXPECT_EQ(replies[2].error, "");
    EXPECT_EQ(column("SELECT sounds_like FROM dictionary WHERE term = 'Birikim'"),
              std::vector<std::string>{half_a + ", son"});
}

TEST_F(DictionaryCommands, HistoryCorrectionReportsBeforeItWritesAndSuggestionsComeFromRepeatedCorrections) {
    ASSERT_TRUE(call("get_dictionary").ok());  // creates the store
    {
        // e1 still has the misheard word in both texts, e2 and e3 were corrected from githab to
        // GitHub, and e4 is marked as an error. The inner scope ends `db` before the next command
        // opens the store.
        auto db = store_test::raw(database());
        exec(db,
             "INSERT INTO entries (id, content, raw_content, is_error) VALUES "
             "('e1', 'bunu githab a yükledim', 'bunu githab a yükledim', 0),"
             "('e2', 'bunu GitHub a yükledim', 'bunu githab a yükledim', 0),"
             "('e3', 'dün de GitHub a yükledim', 'dün de githab a yükledim', 0),"
             "('e4', 'githab', 'githab', 1)");
    }
    // A suggestion comes from the difference between raw_content and content. Only e2 and e3
    // differ, both in the same way, hence two occurrences; e1 has nothing corrected to learn from.
    auto suggestions = call("suggest_dictionary");
    ASSERT_TRUE(suggestions.ok()) << suggestions.error;
    EXPECT_EQ(suggestions.value.dump(), R"([{"term":"GitHub","sounds_like":"githab","occurrences":2}])");

    ok("add_dict_word", {{"term", "GitHub"}, {"soundsLike", "githab"}});
    // Three of the four entries are scanned because the error entry is left out, and only e1
    // changes, as e2 and e3 already read GitHub. Each sample is a pair of the text before and
    // after.
    auto dry = call("reapply_dictionary", {{"apply", false}});
    ASSERT_TRUE(dry.ok()) << dry.error;
    EXPECT_EQ(dry.value.dump(),
              R"({"scanned":3,"changed":1,"samples":[["bunu githab a yükledim","bunu GitHub a yükledim"]]})");
    EXPECT_EQ(column("SELECT content FROM entries WHERE id = 'e1'"),
              std::vector<std::string>{"bunu githab a yükledim"});

    // The real run must report exactly what the dry run promised. It rewrites content alone;
    // raw_content keeps the text as first heard.
    auto applied = call("reapply_dictionary", {{"apply", true}});
    EXPECT_EQ(applied.value, dry.value);
    EXPECT_EQ(column("SELECT content || '|' || raw_content FROM entries WHERE id = 'e1'"),
              std::vector<std::string>{"bunu GitHub a yükledim|bunu githab a yükledim"});
    EXPECT_EQ(column("SELECT content FROM entries WHERE id = 'e4'"), std::vector<std::string>{"githab"});
}

TEST_F(DictionaryCommands, ApplicationModesListTheDefaultsTheirLinuxClassesAndSeenApplicationsInByteOrder) {
    // Written in byte order, where capitals come before small letters: "TelegramDesktop" stands
    // ahead of "com." and "discord" after "dev.". The comparison below goes by position, so a new
    // default has to be put in its sorted place.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"Code", "command"},
        {"Cursor", "command"},
        {"Slack", "personal"},
        {"TelegramDesktop", "personal"},
        {"com.anthropic.claudefordesktop", "command"},
        {"com.apple.MobileSMS", "personal"},
        {"com.apple.Terminal", "command"},
        {"com.apple.mail", "personal"},
        {"com.googlecode.iterm2", "command"},
        {"com.hnc.Discord", "personal"},
        {"com.microsoft.VSCode", "command"},
        {"com.openai.chat", "command"},
        {"com.tinyspeck.slackmacgap", "personal"},
        {"com.todesktop.230313mzl4w4u92", "command"},
        {"dev.warp.Warp", "command"},
        {"dev.warp.Warp-Stable", "command"},
        {"discord", "personal"},
        {"net.whatsapp.WhatsApp", "personal"},
        {"ru.keepcoder.Telegram", "personal"},
    };
    // Also creates the store, whose sessions table the insert further down needs. With no sessions
    // yet, every app_name is null.
    auto listed = call("get_app_modes").value;
    ASSERT_EQ(listed.size(), defaults.size()) << listed.dump();
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(listed[i].dump(),
                  (Json{{"bundle_id", defaults[i].first}, {"app_name", nullptr}, {"mode", defaults[i].second}}).dump());
    }

    {
        // com.apple.mail is seen once without a name and once as "Mail", and gedit is not among
        // the defaults. The sessions with an empty or a NULL bundle id must not appear in the
        // list.
        auto db = store_test::raw(database());
        exec(db,
             "INSERT INTO sessions (id, app_bundle_id, app_name) VALUES "
             "('s1', 'com.apple.mail', NULL), ('s2', 'com.apple.mail', 'Mail'), ('s3', 'gedit', 'Metin Düzenleyici'),"
             "('s4', '', 'Boş'), ('s5', NULL, 'Yok')");
    }
    // Replies 0 and 4 are the lists before and after the changes. The mail entry overrides a
    // default with "auto", and org.example.Never is set twice to show that the later mode replaces
    // the earlier one.
    auto replies = calls({{"get_app_modes", Json::object()},
                          {"set_app_mode", {{"bundleId", "com.apple.mail"}, {"mode", "auto"}}},
                          {"set_app_mode", {{"bundleId", "org.example.Never"}, {"mode", "raw"}}},
                          {"set_app_mode", {{"bundleId", "org.example.Never"}, {"mode", "command"}}},
                          {"get_app_modes", Json::object()}});
    // An absent id gives "missing" instead of an abort, so the failed comparison itself names the
    // problem.
    auto entry = [](const Json& list, const std::string& id) {
        for (const auto& item : list) {
            if (item["bundle_id"] == id) return item.dump();
        }
        return std::string("missing");
    };
    EXPECT_EQ(entry(replies[0].value, "com.apple.mail"),
              R"({"bundle_id":"com.apple.mail","app_name":"Mail","mode":"personal"})");
    EXPECT_EQ(entry(replies[0].value, "gedit"),
              R"({"bundle_id":"gedit","app_name":"Metin Düzenleyici","mode":"auto"})");
    // Of the five sessions only gedit adds an entry: mail is already a default, and the other two
    // have no usable id.
    EXPECT_EQ(replies[0].value.size(), defaults.size() + 1);
    EXPECT_EQ(entry(replies[4].value, "com.apple.mail"),
              R"({"bundle_id":"com.apple.mail","app_name":"Mail","mode":"auto"})");
    // A mode that was set is enough to be listed, even for an application no session has seen; its
    // name is then null.
    EXPECT_EQ(entry(replies[4].value, "org.example.Never"),
              R"({"bundle_id":"org.example.Never","app_name":null,"mode":"command"})");
    std::vector<std::string> order;
    // std::string compares byte by byte, so is_sorted checks the same order as the defaults table,
    // now with the added entries in it.
    for (const auto& item : replies[4].value) order.push_back(item["bundle_id"]);
    EXPECT_TRUE(std::ranges::is_sorted(order)) << replies[4].value.dump();
}

TEST_F(DictionaryCommands, AnInvalidModeIsRefusedBeforeTheStoreIsTouched) {
    // Modes are matched exactly, with no trimming or folding of case: "auto" and "raw" are
    // accepted elsewhere in these tests, but "AUTO" and "raw " are not.
    for (const std::string mode : {"Auto", "AUTO", " auto", "raw ", "ham", ""}) {
        auto reply = call("set_app_mode", {{"bundleId", "com.apple.mail"}, {"mode", mode}});
        EXPECT_EQ(reply.error, "geçersiz mod: " + mode);
    }
    EXPECT_EQ(column("SELECT COUNT(*) FROM app_modes"), std::vector<std::string>{"0"});
}

// Unlike dictionary words, snippets are not merged: the second "imza" becomes a row of its own.
// The blanks around " Ankara " survive, and an empty content is allowed.
TEST_F(DictionaryCommands, SnippetsAreListedByTriggerAndKeepTheirTextsAsSent) {
    auto replies = calls({{"add_snippet", {{"trigger", "imza"}, {"content", "Saygılarımla"}}},
                          {"add_snippet", {{"trigger", "Adres"}, {"content", " Ankara "}}},
                          {"add_snippet", {{"trigger", "imza"}, {"content", "İyi çalışmalar"}}},
                          {"add_snippet", {{"trigger", "boş"}, {"content", ""}}},
                          {"get_snippets", Json::object()}});
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(replies[i].value, nullptr) << replies[i].error;
    std::vector<std::string> listed;
    for (const auto& item : replies[4].value) {
        listed.push_back(item["trigger"].get<std::string>() + "→" + item["content"].get<std::string>());
        // The fields are id, trigger and content; the two time columns are not sent.
        EXPECT_EQ(item.size(), 3u);
    }
    // Must stop the test if the count is wrong, since the iterator begin() + 2 below needs at
    // least two elements.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], "Adres→ Ankara ");
    EXPECT_EQ(listed[1], "boş→");
    // Two snippets with one trigger are both kept; their order between themselves is free.
    std::vector<std::string> same(listed.begin() + 2, listed.end());
    std::ranges::sort(same);
    EXPECT_EQ(same, (std::vector<std::string>{"imza→Saygılarımla", "imza→İyi çalışmalar"}));
    // In LIKE each "_" stands for one character, so the pattern asks for a ten-character date
    // followed by "T". A new snippet starts with equal creation and update times.
    EXPECT_EQ(column("SELECT COUNT(*) FROM snippets WHERE created_at = updated_at AND created_at LIKE '____-__-__T%'"),
              std::vector<std::string>{"4"});

    ok("delete_snippet", {{"id", replies[4].value[0]["id"]}});
    EXPECT_EQ(column("SELECT COUNT(*) FROM snippets"), std::vector<std::string>{"3"});
}

TEST_F(DictionaryCommands, RulesAreListedOldestFirstNewOnesEnabledAndToggledById) {
    ASSERT_TRUE(call("get_rules").ok());  // creates the store
    {
        auto db = store_test::raw(database());
        // r2 is inserted first but carries the later time, so a list in insertion order would
        // fail. Its NULL instruction and enabled 0 are there to be seen as null and false in the
        // answer.
        exec(db,
             "INSERT INTO rules (id, title, instruction, enabled, created_at) VALUES "
             "('r2', 'İkinci', NULL, 0, '2026-01-02T10:00:00+03:00'),"
             "('r1', 'Birinci', 'Kısa yaz', 1, '2026-01-01T10:00:00+03:00')");
    }
    // The order matters: r2 is switched on while it exists, then deleted, and the next toggle must
    // fail because its row is gone. Replies 1 and 6 are the lists before and after.
    auto replies = calls({{"add_rule", {{"title", "Resmi ton"}, {"instruction", "Resmi, kibar bir dil kullan."}}},
                          {"get_rules", Json::object()},
                          {"toggle_rule", {{"id", "r1"}, {"enabled", false}}},
                          {"toggle_rule", {{"id", "r2"}, {"enabled", true}}},
                          {"delete_rule", {{"id", "r2"}}},
                          {"toggle_rule", {{"id", "r2"}, {"enabled", false}}},
                          {"get_rules", Json::object()}});
    ASSERT_EQ(replies[1].value.size(), 3u) << replies[1].value.dump();
    EXPECT_EQ(replies[1].value[0].dump(), R"({"id":"r1","title":"Birinci","instruction":"Kısa yaz","enabled":true})");
    EXPECT_EQ(replies[1].value[1].dump(), R"({"id":"r2","title":"İkinci","instruction":null,"enabled":false})");
    // The rule added by command comes last because it is stamped with the time of the run, later
    // than both fixed times, and it starts enabled although the call didn't say so.
    EXPECT_EQ(replies[1].value[2]["title"], "Resmi ton");
    EXPECT_EQ(replies[1].value[2]["enabled"], true);
    for (std::size_t i : {2, 3, 4}) EXPECT_EQ(replies[i].value, nullptr) << i << ": " << replies[i].error;
    // A toggle that finds no row is an error that names the id, not a silent success.
    EXPECT_EQ(replies[5].error, "Kural bulunamadı: r2");
    ASSERT_EQ(replies[6].value.size(), 2u) << replies[6].value.dump();
    // r1 stays first and now carries the switched-off state; the failed toggle of r2 has not
    // brought that rule back.
    EXPECT_EQ(replies[6].value[0]["enabled"], false);
    EXPECT_EQ(replies[6].value[1]["title"], "Resmi ton");
    EXPECT_EQ(column("SELECT COUNT(*) FROM rules WHERE title = 'Resmi ton' AND created_at LIKE '____-__-__T%'"),
              std::vector<std::string>{"1"});
}

}  // namespace
