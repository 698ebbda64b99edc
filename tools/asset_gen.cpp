// Build-time generator of the embedded web assets: reads every file of a folder and writes a
// C++ source that holds their bytes, their content types and, for each HTML page, the
// Content-Security-Policy that the shell sends with it. A page's inline scripts may run only
// because the policy lists the SHA-256 of their exact bytes, computed here from the files, so
// a changed byte in a script without a rebuild of this table blocks the script.
//
//   orlo-asset-gen OUTPUT.cpp FUNCTION_NAME ROOT_DIR FILE...
//
// FILE paths are relative to ROOT_DIR; they become the asset paths ("fonts/fonts.css").

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "orlo-asset-gen: cannot read " << path << "\n";
        std::exit(1);
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_base64(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The bodies of the page's inline scripts: <script> elements without a src attribute, their
// bytes exactly as they stand between the start tag and "</script>".
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::string folded = lower(html);
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = folded.find("<script", pos);
        if (open == std::string::npos) break;
        std::size_t after_name = open + 7;
        if (after_name >= folded.size()) break;
        char next = folded[after_name];
        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') {
            pos = after_name;
            continue;
        }
        std::size_t tag_end = folded.find('>', after_name);
        if (tag_end == std::string::npos) break;
        std::string_view attributes(folded.data() + after_name, tag_end - after_name);
        std::size_t close = folded.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        bool external =
            attributes.find("src=") != std::string_view::npos || attributes.find("src =") != std::string_view::npos;
        if (!external) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return scripts;
}

// Only the application's own files run or load; images and media also from the shell's
// local-file protocol (the user's recordings and captures); styles may be inline. WebKitGTK's
// media player cannot read a custom scheme, so a page fetches a recording from the local-file
// protocol and plays it from a blob: URL.
std::string page_policy(std::string_view html) {
    std::string scripts = "script-src 'self'";
    for (auto script : inline_scripts(html)) scripts += " 'sha256-" + sha256_base64(script) + "'";
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' orlo-asset: data:; "
           "connect-src 'self' orlo-ipc: http://ipc.localhost orlo-asset:; media-src 'self' orlo-asset: blob:";
}

std::string content_type(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Type TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
    };
    for (const auto& type : TYPES) {
        if (path.size() >= type.extension.size() && path.ends_with(type.extension)) return std::string(type.mime);
    }
    return "application/octet-stream";
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: orlo-asset-gen OUTPUT.cpp FUNCTION_NAME ROOT_DIR FILE... [--root DIR FILE...]\n";
        return 2;
    }
    std::string output = argv[1];
    std::string function = argv[2];
    std::string root = argv[3];

    std::ostringstream code;
    code << "// Generated by orlo-asset-gen from " << root << "; do not edit.\n"
         << "#include \"shell/assets.hpp\"\n\nnamespace {\n\n";
    std::vector<std::string> entries;
    for (int i = 4; i < argc; ++i) {
        std::string path = argv[i];
        // "--root DIR" takes the files after it from another folder (files generated at build
        // time, such as the page fonts), under the same asset paths.
        if (path == "--root" && i + 1 < argc) {
            root = argv[++i];
            continue;
        }
        std::string bytes = read_file(root + "/" + path);
        std::string name = "asset_" + std::to_string(i - 4);
        code << "alignas(8) const unsigned char " << name << "[] = {";
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            if (b % 24 == 0) code << "\n   ";
            code << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[b])) << ',';
        }
        code << " 0};\n";
        std::string policy = path.ends_with(".html") ? page_policy(bytes) : "";
        entries.push_back("    {" + cpp_string(path) + ", " + cpp_string(content_type(path)) + ", " +
                          cpp_string(policy) + ", {" + name + ", " + std::to_string(bytes.size()) + "}},\n");
    }
    code << "\nconst shell::Asset ASSETS[] = {\n";
    for (const auto& entry : entries) code << entry;
    if (entries.empty()) code << "    {\"\", \"\", \"\", {}},\n";
    code << "};\n\n}  // namespace\n\n"
         << "std::span<const shell::Asset> " << function << "() {\n"
         << "    return std::span<const shell::Asset>(ASSETS, " << entries.size() << ");\n}\n";

    std::string text = code.str();
    // Rewrite only when the contents changed, so an unchanged table does not rebuild the library.
    std::ifstream existing(output, std::ios::binary);
    if (existing) {
        std::ostringstream old;
        old << existing.rdbuf();
        if (old.str() == text) return 0;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}
