/*
 * Reads a tray's menu back over the session bus, clicks its entries and checks that the chosen ids
 * reach the callback. The other tests cover the tray's image: a byte buffer that does not fit its
 * width and height is refused, and the application's own icon is compared pixel by pixel with the
 * expected bars. Images are RGBA with four bytes to a pixel, stored row by row.
 */
#include <gtest/gtest.h>

#include "main/app.hpp"
#include "shell/assets.hpp"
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
    // The callback holds chosen by reference, so chosen is declared first and outlives the tray.
    auto tray = shell::Tray::create(config, [&](const std::string& id) { chosen.push_back(id); });
    ASSERT_TRUE(tray) << tray.error().message();

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The tray belongs to this same process, so its menu is looked up under the connection's own
    // bus name. The name is copied into a string before the reference is dropped.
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

    // The third entry is clicked before the first, so the result shows that an id follows its
    // entry and not the menu order.
    ASSERT_TRUE(shell_test::click_menu_entry(self, menus.front(), entries[2].id));
    ASSERT_TRUE(shell_test::click_menu_entry(self, menus.front(), entries[0].id));
    ASSERT_TRUE(shell_test::spin_until([&] { return chosen.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "first"}));
}

// 18 by 18 pixels need 1296 bytes, and the buffer has 10.
TEST(TrayTest, AnIconOfTheWrongSizeIsAnError) {
    ASSERT_TRUE(shell_test::start_gtk());
    shell::TrayConfig config{
        .id = "bad-tray", .tooltip = "x", .icon = {std::vector<std::uint8_t>(10), 18, 18}, .items = {}};
    auto tray = shell::Tray::create(config, {});
    ASSERT_FALSE(tray);
}

// The application's tray image comes from its compiled-in PNG: five white bars of a level meter,
// two pixels wide, on a transparent ground; bytes that are no PNG give no image, which the tray
// refuses.
TEST(TrayTest, TheApplicationsIconIsReadFromItsCompiledInImage) {
    const shell::RgbaImage icon = main_app::sayl_tray_icon();
    ASSERT_EQ(icon.width, 18);
    ASSERT_EQ(icon.height, 18);
    ASSERT_EQ(icon.bytes.size(), 18u * 18u * 4u);
    // The four bytes of one pixel. Column 1, row 8 starts at (8 * 18 + 1) * 4 = 580.
    auto pixel = [&](int column, int row) {
        const auto at = static_cast<std::size_t>((row * 18 + column) * 4);
        return std::vector<std::uint8_t>(icon.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         icon.bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    const std::vector<std::uint8_t> white{255, 255, 255, 255};
    struct Bar {
        int column, top, bottom;
    };
    int opaque = 0;
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
    for (std::size_t at = 3; at < icon.bytes.size(); at += 4) opaque += icon.bytes[at] != 0 ? 1 : 0;
    int expected = 0;
    for (const Bar& bar : {Bar{1, 8, 13}, Bar{4, 6, 14}, Bar{7, 4, 15}, Bar{10, 6, 14}, Bar{13, 8, 13}}) {
        for (int column : {bar.column, bar.column + 1}) {
            EXPECT_EQ(pixel(column, bar.top), white) << column;
            EXPECT_EQ(pixel(column, bar.bottom), white) << column;
            EXPECT_EQ(pixel(column, bar.top - 1)[3], 0) << column;
            EXPECT_EQ(pixel(column, bar.bottom + 1)[3], 0) << column;
        }
        // Both end rows count: rows 8 to 13 are 6, so the first bar adds 12. All five add up to 84
        // of the 324 pixels.
        expected += 2 * (bar.bottom - bar.top + 1);
    }
    EXPECT_EQ(opaque, expected) << "nothing but the bars is drawn";

    // The first six bytes agree with the PNG signature and the rest does not, so the input fails
    // only after a plausible start.
    const std::string not_png = "\x89PNG\r\n yarım";
    const shell::RgbaImage none =
        shell::rgba_from_png(std::span(reinterpret_cast<const unsigned char*>(not_png.data()), not_png.size()));
    EXPECT_TRUE(none.bytes.empty());
    EXPECT_EQ(none.width * none.height, 0);
}

}  // namespace
