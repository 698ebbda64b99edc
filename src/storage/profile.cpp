/*
 * Maps an application identifier to a dictionary context through its kind in the platform table,
 * and a context to its stored word.
 */
#include "storage/profile.hpp"

#include "platform/known_apps.hpp"

namespace storage::profile {

std::string_view word(Profile profile) {
    switch (profile) {
        case Profile::Teknik: return "teknik";
        case Profile::Sohbet: return "sohbet";
        case Profile::Muzik: return "muzik";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "";
}

std::optional<Profile> profile_for_bundle(std::optional<std::string_view> app_id) {
    if (!app_id) return std::nullopt;
    const auto kind = platform::known_app_kind(*app_id);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case platform::AppKind::TechnicalTerminal:
        case platform::AppKind::TechnicalApp: return Profile::Teknik;
        case platform::AppKind::ChatApp: return Profile::Sohbet;
        case platform::AppKind::MusicApp: return Profile::Muzik;
        // These kinds are known yet give no context, the same result as an unknown identifier.
        case platform::AppKind::Terminal:
        case platform::AppKind::XtermTerminal:
        case platform::AppKind::PersonalApp: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace storage::profile
