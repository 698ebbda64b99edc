/*
 * Scans the assets in order for an exact path match, ignoring leading slashes; an empty path finds
 * nothing.
 */
#include "shell/assets.hpp"

namespace shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) return nullptr;
    for (const Asset& asset : assets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace shell
