#pragma once
// The dictionary context of an application: which group of dictionary terms the speech
// model should be primed with while the user dictates into it.

#include <optional>
#include <string_view>

namespace storage::profile {

enum class Profile { Teknik, Sohbet, Muzik };

// The word stored in `dictionary.context`: "teknik", "sohbet" or "muzik".
std::string_view word(Profile profile);

// The context of an application by its identifier (on Linux: its window class), from
// its kind in platform/known_apps.hpp: technical for terminals, code editors and coding
// assistants of the built-in tables, chat for messengers, music for music production; none for
// any other application and for no identifier.
std::optional<Profile> profile_for_bundle(std::optional<std::string_view> app_id);

}  // namespace storage::profile
