// What the context capture keeps of a focused field, and which applications it reads at all.

#include <gtest/gtest.h>

#include <string>

#include "commands/dictation.hpp"
#include "storage/db.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

TEST(TypedContext, KeepsTheTrimmedTextUpToItsLast1500Characters) {
    std::string four_thousand;  // 2,500 "a" then 1,500 "ş" (two bytes each)
    std::string last;
    for (int i = 0; i < 4000; ++i) four_thousand += i < 2500 ? "a" : "ş";
    for (int i = 0; i < 1500; ++i) last += "ş";
    std::string exact(1500, 'x');
    struct Case {
        std::string text;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {four_thousand, last}, {exact, exact}, {"   kelime \n", "kelime"}, {" \t\n", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::typed_context_from(c.text), c.kept) << c.text.size();
}

TEST(AppMode, StoredRowThenBuiltInRowThenAuto) {
    test_support::TempDir dir;
    test_support::ScopedEnv home("HOME", dir.path().string());
    auto db = storage::db::Db::open(util::paths::store_in(dir.path())).value();
    ASSERT_TRUE(db->set_app_mode("com.googlecode.iterm2", "personal"));
    struct Case {
        std::optional<std::string> app_id;
        const char* mode;
    };
    const Case cases[] = {
        {"com.apple.Terminal", "command"},      // built-in row
        {"com.googlecode.iterm2", "personal"},  // the stored row wins over the built-in one
        {"kitty", "command"},                   // a Linux terminal's window class
        {"Code", "command"},                    // a Linux code editor's window class
        {"dev.warp.Warp", "command"},
        {"TelegramDesktop", "personal"},
        {"net.whatsapp.WhatsApp", "personal"},
        {"org.example.Editor", "auto"},
        {"", "auto"},
        {std::nullopt, "auto"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::app_mode_for(*db, c.app_id), c.mode) << c.app_id.value_or("(none)");
}

}  // namespace
