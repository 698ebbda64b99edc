// The paths the page gets from a drop's "text/uri-list".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/file_drop.hpp"

namespace {

// Lines may end in CRLF or a bare LF, and percent escapes are decoded to UTF-8 bytes, so %C4%B1
// becomes ı. An entry that does not qualify is skipped without spoiling the others: in the third
// list only /tmp/c.mp3 is left.
TEST(FileDrop, UriListGivesTheAbsoluteLocalPathsInOrder) {
    struct Case {
        std::string list;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {"file:///home/ayse/ses%20kayd%C4%B1.m4a\r\nfile:///tmp/b.WAV\r\n", {"/home/ayse/ses kaydı.m4a", "/tmp/b.WAV"}},
        {"# yorum\r\n\r\nfile:///tmp/a.wav\nfile://localhost/tmp/b.wav", {"/tmp/a.wav", "/tmp/b.wav"}},
        {"https://example.com/a.wav\nfile://uzak-makine/tmp/a.wav\nfile:///tmp/c.mp3\n", {"/tmp/c.mp3"}},
        {"/tmp/duz-yol.wav\nfile:relative.wav\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::paths_from_uri_list(c.list), c.paths) << c.list;
}

}  // namespace
