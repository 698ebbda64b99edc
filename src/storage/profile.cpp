#include "storage/profile.hpp"

#include <utility>

namespace storage::profile {

namespace {

// Exact, case-sensitive identifiers. The macOS bundle identifiers come first; the Linux
// window classes (WM_CLASS class) of the same applications follow, where the application
// exists on Linux.
constexpr std::pair<std::string_view, Profile> BUNDLES[] = {
    {"com.apple.Terminal", Profile::Teknik},
    {"com.googlecode.iterm2", Profile::Teknik},
    {"dev.warp.Warp-Stable", Profile::Teknik},
    {"com.microsoft.VSCode", Profile::Teknik},
    {"com.todesktop.230313mzl4w4u92", Profile::Teknik},
    {"com.anthropic.claudefordesktop", Profile::Teknik},
    {"com.openai.chat", Profile::Teknik},
    {"com.apple.MobileSMS", Profile::Sohbet},
    {"net.whatsapp.WhatsApp", Profile::Sohbet},
    {"ru.keepcoder.Telegram", Profile::Sohbet},
    {"com.tinyspeck.slackmacgap", Profile::Sohbet},
    {"com.apple.logic10", Profile::Muzik},
    // Linux window classes: Warp, Visual Studio Code, Cursor, Telegram Desktop, Slack.
    {"dev.warp.Warp", Profile::Teknik},
    {"Code", Profile::Teknik},
    {"Cursor", Profile::Teknik},
    {"TelegramDesktop", Profile::Sohbet},
    {"Slack", Profile::Sohbet},
};

}  // namespace

std::string_view word(Profile profile) {
    switch (profile) {
        case Profile::Teknik: return "teknik";
        case Profile::Sohbet: return "sohbet";
        case Profile::Muzik: return "muzik";
    }
    return "";
}

std::optional<Profile> profile_for_bundle(std::optional<std::string_view> bundle_id) {
    if (!bundle_id) return std::nullopt;
    for (const auto& [id, profile] : BUNDLES) {
        if (id == *bundle_id) return profile;
    }
    return std::nullopt;
}

}  // namespace storage::profile
