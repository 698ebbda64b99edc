// The dictionary, snippets and personalization pages in the real shell: the application's own
// main page in a WebKitGTK window, its calls answered by the real command router on a store of
// the test's own, and what the pages write read back from the SQLite file.

#include <gtest/gtest.h>

#include "commands/settings_commands.hpp"
#include "main/ipc/invoke_handler.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/gtk_host.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_loop.hpp"
#include "state/app_state.hpp"
#include "storage/sqlite.hpp"
#include "support/store_lock.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using shell_test::run_js;
using shell_test::wait_page;

// Each test gets a fresh store in its own folder and a window showing the main page. The tests act
// through page script, wait until the page shows the outcome, and only then read the store file,
// since a click returns before its command has been answered.
class WordPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        // The model loader returns an error on each call, and the state must still be created:
        // these pages work without a speech model.
        auto state = state::AppState::create(
            dir_.path() / "models" / "none.bin", dir_.path() / "models", db_path(), dir_.path() / "audio",
            [](const fs::path&) -> util::Result<state::SpeechModel> { return util::fail("model yok"); });
        ASSERT_TRUE(state) << state.error().chain();
        state_ = *state;
        // Set up already, so that the page starts on its home page without the first-run wizard.
        ASSERT_TRUE(commands::set_setting(*state_, "onboarded", "true"));

        shell::AppConfig config;
        config.windows = {{.label = "main", .page = "index.html", .title = "Orlo Sayl", .width = 920, .height = 660}};
        config.assets = shell::ui_assets();
        app_ = std::make_unique<shell::App>(std::move(config));
        host_ = std::make_shared<shell::GtkHost>(*app_);
        // Every call from the page gets its own context and goes through the same dispatch as in
        // the application. post_to_main is set so that answers prepared on another thread can come
        // back to the main one, where the web view has to be used. The reply is moved into the
        // callback because the answer may come after this handler has returned.
        app_->set_command_handler([this](std::string_view command, util::Json args, shell::Reply reply) {
            main_ipc::Context context;
            context.state = state_;
            context.host = host_;
            context.post_to_main = [](std::function<void()> job) { shell::post_to_main(std::move(job)); };
            main_ipc::dispatch(context, command, std::move(args),
                               [reply = std::move(reply)](main_ipc::Answer answer) { reply(std::move(answer)); });
        });
        // The command handler is in place before the windows exist, so the page's first calls
        // already find it.
        app_->create_windows();
        view_ = app_->web_view("main");
        ASSERT_NE(view_, nullptr);
        // The page's scripts have run once the router knows the word pages.
        ASSERT_TRUE(
            wait_page(view_, "typeof pageLoaders === 'object' && typeof pageLoaders.dictionary === 'function'"));
    }

    // The application's state, the test's own connections and the store lock all take the path
    // from here, so they meet in one file.
    fs::path db_path() const { return util::paths::store_in(dir_.path()); }

    // One number from the store file, read on a connection of the test's own.
    std::int64_t count(const std::string& sql) const {
        auto connection = storage::sqlite::Connection::open(db_path(), storage::sqlite::Connection::READ_WRITE_FLAGS);
        if (!connection) return -1;
        auto rows = connection->prepare(sql);
        // -1 stands for a failed open or query and also for a query without rows, so it cannot be
        // mistaken for a real count of 0.
        if (!rows || !rows->step().value_or(false)) return -1;
        return rows->integer(0).value_or(-1);
    }

    // First column of the first row. "?" means that the query failed or found no row, while "NULL"
    // means a row whose value is SQL NULL; the pack check relies on that difference.
    std::string text(const std::string& sql) const {
        auto connection = storage::sqlite::Connection::open(db_path(), storage::sqlite::Connection::READ_WRITE_FLAGS);
        if (!connection) return "?";
        auto rows = connection->prepare(sql);
        if (!rows || !rows->step().value_or(false)) return "?";
        return rows->optional_text(0).value_or(std::nullopt).value_or("NULL");
    }

    // Runs page script that returns nothing (clicks, typing into inputs).
    void act(const std::string& body) { ASSERT_TRUE(run_js(view_, body + "; return true;")); }

    // dump() turns the selector into a quoted script string, so quotes inside it, as in
    // [data-page='dictionary'], need no escaping by the caller. querySelector takes the first
    // match in document order.
    void click(const std::string& selector) {
        act("document.querySelector(" + nlohmann::json(selector).dump() + ").click()");
    }

    // Setting value from script fires no input event, so this suits fields that the page reads
    // when the save button is clicked.
    void type(const std::string& id, const std::string& value) {
        act("document.getElementById(" + nlohmann::json(id).dump() + ").value = " + nlohmann::json(value).dump());
    }

    // The pack chip whose label starts with `label`, clicked.
    void click_pack(const std::string& label) {
        // Only the start of the label is compared, because its end changes with the state: "Hukuk
        // +" before the pack is applied, "Hukuk ✓" after.
        act("[...document.querySelectorAll('#dictPacks .lang-chip')].find((c) => c.textContent.startsWith(" +
            nlohmann::json(label).dump() + ")).click()");
    }

    // Gives an empty string when no element matches, so a comparison with real text then fails
    // instead of crashing.
    std::string page_text(const std::string& selector) {
        auto value = run_js(view_, "const e = document.querySelector(" + nlohmann::json(selector).dump() +
                                       "); return e ? e.textContent.trim() : null;");
        return value && value->is_string() ? value->get<std::string>() : "";
    }

    // Members are destroyed in reverse order: the host goes before the app it was built on, and
    // the folder goes last, after the state whose store lies in it. view_ is a plain pointer
    // obtained from app_ and must not be used after it.
    test_support::TempDir dir_;
    std::shared_ptr<state::AppState> state_;
    std::unique_ptr<shell::App> app_;
    std::shared_ptr<shell::GtkHost> host_;
    WebKitWebView* view_ = nullptr;
};

TEST_F(WordPagesTest, DictionaryPageAddsAWordAndAppliesAndRemovesAPackInTheStore) {
    // A new store already holds some words. Their number is read rather than written down here, so
    // a change to the seeded list does not break the test.
    const std::int64_t seeded = count("SELECT COUNT(*) FROM dictionary");
    ASSERT_GT(seeded, 0);
    click(".nav-item[data-page='dictionary']");
    ASSERT_TRUE(wait_page(view_,
                          "document.getElementById('page-dictionary').classList.contains('active')"
                          " && document.querySelectorAll('#dictPacks .lang-chip').length === 6"
                          " && document.querySelectorAll('#dictList .item').length === " +
                              std::to_string(seeded)));
    EXPECT_EQ(page_text("#page-dictionary .section-label"), "SÖZLÜK — JARGON OTO-DÜZELTME");

    click("#page-dictionary .page-label-row [data-add='dict']");
    ASSERT_TRUE(wait_page(view_, "document.getElementById('form-dict').classList.contains('open')"));
    // The blanks around both values must be gone in the store, while the one after the comma
    // stays.
    type("dictTerm", "  Echo Bazaar ");
    type("dictSounds", " ekobazar, eko bazar ");
    click("#dictSave");
    // Waits for the new entry and for the closed form together; the store is read only when the
    // page has finished with the save.
    ASSERT_TRUE(
        wait_page(view_,
                  "[...document.querySelectorAll('#dictList .term')].some((t) => t.textContent === 'Echo Bazaar')"
                  " && !document.getElementById('form-dict').classList.contains('open')"));
    EXPECT_EQ(text("SELECT sounds_like FROM dictionary WHERE term = 'Echo Bazaar'"), "ekobazar, eko bazar");
    // A word added by hand belongs to no pack, which is what lets it survive the pack's removal
    // below.
    EXPECT_EQ(text("SELECT pack FROM dictionary WHERE term = 'Echo Bazaar'"), "NULL");

    click_pack("Hukuk");
    ASSERT_TRUE(wait_page(
        view_,
        "[...document.querySelectorAll('#dictPacks .lang-chip.active')].some((c) => c.textContent === 'Hukuk ✓')"));
    // The size of the pack is read from the store too, and the list must then show the seeded
    // words, the added one and the pack. With 40 seeded and 10 from the pack, that would be 51.
    const std::int64_t installed = count("SELECT COUNT(*) FROM dictionary WHERE pack = 'hukuk'");
    EXPECT_GT(installed, 0);
    EXPECT_TRUE(wait_page(
        view_, "document.querySelectorAll('#dictList .item').length === " + std::to_string(seeded + 1 + installed)));

    // A second click on the same chip takes the pack out again. Only its rows may go: the count
    // returns to the seeded words plus the one added by hand.
    click_pack("Hukuk");
    ASSERT_TRUE(wait_page(
        view_, "[...document.querySelectorAll('#dictPacks .lang-chip')].some((c) => c.textContent === 'Hukuk +')"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary WHERE pack = 'hukuk'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary"), seeded + 1);
    EXPECT_TRUE(
        wait_page(view_, "document.querySelectorAll('#dictList .item').length === " + std::to_string(seeded + 1)));
}

TEST_F(WordPagesTest, SnippetsAndRulesPagesWriteToTheStore) {
    click(".nav-item[data-page='snippets']");
    ASSERT_TRUE(wait_page(view_,
                          "document.getElementById('page-snippets').classList.contains('active')"
                          " && document.querySelector('#snipList .empty') !== null"));
    // The button inside the empty-list notice leads to the form, so this step works only while
    // there are no snippets.
    click("#snipList .empty .btn-primary");
    type("snipTrigger", " imza ");
    type("snipContent", " Saygılarımla, Deniz ");
    click("#snipSave");
    ASSERT_TRUE(wait_page(view_, "document.querySelectorAll('#snipList .item').length === 1"));
    EXPECT_EQ(page_text("#snipList .term"), "imza → Saygılarımla, Deniz");
    // Joining the columns checks both in one read. In SQLite a NULL in either would make the whole
    // result NULL, so a missing value cannot pass.
    EXPECT_EQ(text("SELECT trigger || '|' || content FROM snippets"), "imza|Saygılarımla, Deniz");

    click(".nav-item[data-page='personalization']");
    ASSERT_TRUE(wait_page(view_,
                          "document.querySelectorAll('#presets .preset-card').length === 3"
                          " && document.querySelector('#ruleList .empty') !== null"));
    // The first of the three cards. Clicking it creates a rule that is switched on at once, as the
    // counter and the toggle show.
    click("#presets .preset-card");
    ASSERT_TRUE(wait_page(view_,
                          "document.getElementById('ruleCount').textContent === '1/8'"
                          " && document.querySelector('#ruleList .toggle.on') !== null"));
    EXPECT_EQ(text("SELECT title || '|' || instruction || '|' || enabled FROM rules"),
              "Kısa ve net|Gereksiz kelimeleri at, kısa ve net cümleler kur.|1");

    click("#ruleList .toggle");
    // The toggle's existence is tested first, since reading classList of a missing element would
    // throw if the list were being redrawn.
    ASSERT_TRUE(wait_page(view_,
                          "document.querySelector('#ruleList .toggle') !== null"
                          " && !document.querySelector('#ruleList .toggle').classList.contains('on')"));
    // Here count reads the enabled column itself. 0 therefore also proves that the rule is still
    // there, as an empty table would give -1.
    EXPECT_EQ(count("SELECT enabled FROM rules"), 0);

    click("#ruleList .icon-btn");
    ASSERT_TRUE(wait_page(view_,
                          "document.getElementById('ruleCount').textContent === '0/8'"
                          " && document.querySelector('#ruleList .empty') !== null"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 0);
}

// Another process holds the store's write lock: the page's word waits for it (and fails once
// the store's busy time-out has passed) while a call that needs no store is answered first.
TEST_F(WordPagesTest, WhileAnotherProcessHoldsTheStoreACallThatNeedsNoStoreIsAnsweredFirst) {
    {
        // The lock lasts until the end of this block, so the checks after it run on a free store.
        test_support::StoreLock lock(db_path());
        ASSERT_TRUE(lock.held()) << lock.output();
        // The word is sent without waiting, so both calls are under way together and the array
        // records the order of their answers. Both outcomes of the word are handled, so awaiting
        // it at the end cannot throw and only makes sure that its entry is in the array.
        auto seen = run_js(view_, R"(
            const seen = [];
            const word = invoke('add_dict_word', { term: 'Kilitli', soundsLike: 'kilitli' })
                .then(() => seen.push('add_dict_word'), () => seen.push('add_dict_word hata'));
            await invoke('get_build_info');
            seen.push('get_build_info');
            await word;
            return seen;)");
        ASSERT_TRUE(seen) << "the page got no answers";
        EXPECT_EQ(*seen, nlohmann::json::array({"get_build_info", "add_dict_word hata"}));
    }
    // The failed call must leave no row behind. The same word is then sent again with the lock
    // gone, and exactly one row shows that the store is usable and that the first attempt was not
    // carried out late.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary WHERE term = 'Kilitli'"), 0);
    auto added =
        run_js(view_, "await invoke('add_dict_word', { term: 'Kilitli', soundsLike: 'kilitli' }); return true;");
    EXPECT_EQ(added, nlohmann::json(true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM dictionary WHERE term = 'Kilitli'"), 1);
}

}  // namespace
