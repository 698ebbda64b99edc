#pragma once
// The applications the program knows by their identifier, each with its kind. The kind decides
// how text is pasted into the application (platform/app_info.hpp), which dictionary terms prime
// the speech model for it (storage/profile.hpp) and its built-in dictation mode
// (commands/dictation.hpp).
//
// On Linux an application's identifier is the WM_CLASS class of its window. The macOS
// identifiers stay; the Linux classes of the same applications follow, compared exactly as the
// windows set them.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace platform {

enum class AppKind {
    // A terminal with the built-in "command" mode and the technical dictionary context.
    TechnicalTerminal,
    // A terminal known for its paste alone: single-line text, Control+Shift+V.
    Terminal,
    // An xterm-family terminal: it binds no chord to the clipboard and pastes the PRIMARY
    // selection on Shift+Insert.
    XtermTerminal,
    // A code editor or a coding assistant: the "command" mode, the technical context.
    TechnicalApp,
    // A messenger: the "personal" mode, the chat context.
    ChatApp,
    // Mail and Discord: the "personal" mode, no dictionary context.
    PersonalApp,
    // Music production: the music context.
    MusicApp,
};

struct KnownApp {
    std::string_view id;
    AppKind kind;
};

inline constexpr KnownApp KNOWN_APPS[] = {
    {"com.apple.Terminal", AppKind::TechnicalTerminal},
    {"com.googlecode.iterm2", AppKind::TechnicalTerminal},
    {"dev.warp.Warp-Stable", AppKind::TechnicalTerminal},
    {"com.mitchellh.ghostty", AppKind::Terminal},
    {"com.microsoft.VSCode", AppKind::TechnicalApp},
    {"com.todesktop.230313mzl4w4u92", AppKind::TechnicalApp},  // Cursor
    {"com.anthropic.claudefordesktop", AppKind::TechnicalApp},
    {"com.openai.chat", AppKind::TechnicalApp},
    {"com.apple.MobileSMS", AppKind::ChatApp},
    {"net.whatsapp.WhatsApp", AppKind::ChatApp},
    {"ru.keepcoder.Telegram", AppKind::ChatApp},
    {"com.tinyspeck.slackmacgap", AppKind::ChatApp},
    {"com.apple.mail", AppKind::PersonalApp},
    {"com.hnc.Discord", AppKind::PersonalApp},
    {"com.apple.logic10", AppKind::MusicApp},
    // Linux window classes: Warp, Visual Studio Code, Cursor, Telegram Desktop, Slack, Discord.
    {"dev.warp.Warp", AppKind::TechnicalApp},
    {"Code", AppKind::TechnicalApp},
    {"Cursor", AppKind::TechnicalApp},
    {"TelegramDesktop", AppKind::ChatApp},
    {"Slack", AppKind::ChatApp},
    {"discord", AppKind::PersonalApp},
    // Linux terminals.
    {"Gnome-terminal", AppKind::Terminal},
    {"gnome-terminal-server", AppKind::Terminal},
    {"org.gnome.Console", AppKind::Terminal},
    {"kgx", AppKind::Terminal},
    {"konsole", AppKind::Terminal},
    {"Konsole", AppKind::Terminal},
    {"org.kde.konsole", AppKind::Terminal},
    {"kitty", AppKind::Terminal},
    {"Alacritty", AppKind::Terminal},
    {"org.wezfurlong.wezterm", AppKind::Terminal},
    {"xfce4-terminal", AppKind::Terminal},
    {"Xfce4-terminal", AppKind::Terminal},
    {"Tilix", AppKind::Terminal},
    {"terminator", AppKind::Terminal},
    {"Terminator", AppKind::Terminal},
    {"XTerm", AppKind::XtermTerminal},
    {"UXTerm", AppKind::XtermTerminal},
    {"URxvt", AppKind::XtermTerminal},
};

// Each identifier has one row, so that its kind is never a matter of row order.
static_assert([] {
    for (std::size_t i = 0; i < std::size(KNOWN_APPS); ++i)
        for (std::size_t j = i + 1; j < std::size(KNOWN_APPS); ++j)
            if (KNOWN_APPS[i].id == KNOWN_APPS[j].id) return false;
    return true;
}());

// The kind of the application with this identifier; none for an application the table does not
// name (and for the empty identifier).
constexpr std::optional<AppKind> known_app_kind(std::string_view id) {
    const auto* found = std::ranges::find(KNOWN_APPS, id, &KnownApp::id);
    if (found == std::end(KNOWN_APPS)) return std::nullopt;
    return found->kind;
}

}  // namespace platform
