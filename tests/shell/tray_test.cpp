#include <gtest/gtest.h>

#include "shell/dbus_support.hpp"
#include "shell/tray.hpp"

namespace {

TEST(TrayTest, MenuItemsAreExportedInOrderAndReportTheirIds) {
    ASSERT_TRUE(shell_test::start_gtk());
    shell::TrayConfig config{.id = "test-tray",
                             .tooltip = "Deneme",
                             .icon = {std::vector<std::uint8_t>(4 * 4 * 4, 255), 4, 4},
                             .items = {{"first", "Birinci"}, {"second", "İkinci"}, {"quit", "Çıkış"}}};
    std::vector<std::string> chosen;
    auto tray = shell::Tray::create(config, [&](const std::string& id) { chosen.push_back(id); });
    ASSERT_TRUE(tray) << tray.error().message();

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string self = g_dbus_connection_get_unique_name(bus);
    g_object_unref(bus);
    std::vector<std::string> menus;
    ASSERT_TRUE(shell_test::spin_until(
        [&] {
            menus = shell_test::tray_menus(self);
            return !menus.empty();
        },
        std::chrono::seconds(30)));
    auto entries = shell_test::menu_entries(self, menus.front());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, "Birinci");
    EXPECT_EQ(entries[1].label, "İkinci");
    EXPECT_EQ(entries[2].label, "Çıkış");

    ASSERT_TRUE(shell_test::click_menu_entry(self, menus.front(), entries[2].id));
    ASSERT_TRUE(shell_test::click_menu_entry(self, menus.front(), entries[0].id));
    ASSERT_TRUE(shell_test::spin_until([&] { return chosen.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "first"}));
}

TEST(TrayTest, AnIconOfTheWrongSizeIsAnError) {
    ASSERT_TRUE(shell_test::start_gtk());
    shell::TrayConfig config{
        .id = "bad-tray", .tooltip = "x", .icon = {std::vector<std::uint8_t>(10), 18, 18}, .items = {}};
    auto tray = shell::Tray::create(config, {});
    ASSERT_FALSE(tray);
}

}  // namespace
