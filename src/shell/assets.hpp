#pragma once
// The web pages and their files, compiled into the executable from `ui/` at build time and
// served from memory by the shell; nothing is read from disk or the network at run time.

#include <span>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;          // relative to the page root: "index.html", "fonts/dm-0.ttf"
    std::string_view content_type;  // "text/html; charset=utf-8"
    // The Content-Security-Policy sent with a page: its inline scripts are allowed by the
    // SHA-256 of their bytes. Empty for files that are not pages.
    std::string_view csp;
    std::span<const unsigned char> bytes;
};

// The application's own pages and files from `ui/`.
std::span<const Asset> ui_assets();

// The asset at `path` ("index.html"; a leading "/" is ignored), or null.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace shell
