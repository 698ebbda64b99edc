// The local-file scope of the pages on real folders and links, and the byte ranges the player
// asks of a recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/local_files.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a small data folder in a temporary directory and asks for paths in it against two allowed
// folders. A request is judged by where it ends up once links and dots are resolved, and a served
// file comes back as that resolved path.
TEST(LocalFiles, OnlyFilesDirectlyInsideTheFoldersAreServed) {
    test_support::TempDir dir;
    const fs::path data = dir.path() / "data";
    // audio-old begins with the same letters as audio, so comparing paths as plain text would let
    // it in; audio/recovery lies inside an allowed folder, but one level too deep.
    for (const char* folder : {"audio", "screens", "audio-old", "audio/recovery", "models"})
        fs::create_directories(data / folder);
    for (const char* file :
         {"audio/a.wav", "screens/s.png", "audio-old/x.wav", "audio/recovery/r.wav", "models/m.bin"}) {
        test_support::write_file(data / file, "x");
    }
    test_support::write_file(util::paths::store_in(data), "x");
    // The link's own name is directly inside audio, but its target is the store one level up, so
    // it must be refused.
    fs::create_symlink(util::paths::store_in(data), data / "audio" / "leak.wav");
    // This link leads from one allowed folder into the other, so it is served, under its target's
    // path audio/a.wav.
    fs::create_symlink(data / "audio" / "a.wav", data / "screens" / "inside.wav");
    // Through this link audio/linked/m.bin resolves to models/m.bin, whose folder is not in the
    // list.
    fs::create_directory_symlink(data / "models", data / "audio" / "linked");
    // The folders themselves may be links; they are compared resolved.
    fs::create_directory_symlink(data / "screens", dir.path() / "screens-link");
    const std::vector<fs::path> folders = {data / "audio", dir.path() / "screens-link"};

    struct Case {
        fs::path requested;
        std::optional<fs::path> served;
    };
    const std::vector<Case> cases = {
        {data / "audio/a.wav", data / "audio/a.wav"},
        {data / "screens/s.png", data / "screens/s.png"},
        {data / "audio/../screens/s.png", data / "screens/s.png"},
        {data / "screens/inside.wav", data / "audio/a.wav"},
        {data / "audio/.." / util::paths::STORE_FILE, std::nullopt},
        {data / "audio/../audio-old/x.wav", std::nullopt},
        {data / "audio-old/x.wav", std::nullopt},
        {data / "audio/recovery/r.wav", std::nullopt},
        {data / "audio/leak.wav", std::nullopt},
        {data / "audio/linked/m.bin", std::nullopt},
        {data / "audio", std::nullopt},
        {data / "audio/none.wav", std::nullopt},
        {"audio/a.wav", std::nullopt},
    };
    for (const Case& c : cases) {
        // The expected path is resolved too, since the temporary directory may itself be reached
        // through a link. fs::canonical throws on a missing path, so `served` must name a file
        // created above.
        auto expected = c.served ? std::optional<fs::path>(fs::canonical(*c.served)) : std::nullopt;
        EXPECT_EQ(shell::local_file_in_scope(c.requested, folders), expected) << c.requested;
    }
}

TEST(LocalFiles, ByteRangesAreAnsweredAsAPartTheWholeFileOrUnsatisfiable) {
    struct Case {
        std::string header;
        std::uint64_t size;
        // The values stand in the order status, offset, length, content range.
        shell::ByteRangeAnswer answer;
    };
    // Both ends of a range are included, so 10-19 is 10 bytes from offset 10. A suffix counts back
    // from the end: -100 of 1000 starts at 900. An empty file has no byte to give, so each range
    // on it is 416, while no header at all gives 200 with length 0.
    const std::vector<Case> cases = {
        {"", 1000, {200, 0, 1000, ""}},
        {"bytes=0-", 1000, {206, 0, 1000, "bytes 0-999/1000"}},
        {"bytes=0-99", 1000, {206, 0, 100, "bytes 0-99/1000"}},
        {"bytes=500-", 1000, {206, 500, 500, "bytes 500-999/1000"}},
        {"bytes=999-999", 1000, {206, 999, 1, "bytes 999-999/1000"}},
        {" Bytes = 10-19 ", 1000, {206, 10, 10, "bytes 10-19/1000"}},
        // A last position past the end is cut to the end; so is one too large for 64 bits.
        {"bytes=900-5000", 1000, {206, 900, 100, "bytes 900-999/1000"}},
        {"bytes=900-99999999999999999999999", 1000, {206, 900, 100, "bytes 900-999/1000"}},
        // Suffixes: the last N bytes, the whole file when N is larger.
        {"bytes=-100", 1000, {206, 900, 100, "bytes 900-999/1000"}},
        {"bytes=-5000", 1000, {206, 0, 1000, "bytes 0-999/1000"}},
        // Nothing of the file can be sent.
        {"bytes=1000-", 1000, {416, 0, 0, "bytes */1000"}},
        {"bytes=1000-2000", 1000, {416, 0, 0, "bytes */1000"}},
        {"bytes=99999999999999999999999-", 1000, {416, 0, 0, "bytes */1000"}},
        {"bytes=-0", 1000, {416, 0, 0, "bytes */1000"}},
        {"bytes=0-", 0, {416, 0, 0, "bytes */0"}},
        {"bytes=-10", 0, {416, 0, 0, "bytes */0"}},
        // Ignored: the whole file.
        {"bytes=20-10", 1000, {200, 0, 1000, ""}},
        {"items=0-10", 1000, {200, 0, 1000, ""}},
        {"bytes=0-10,20-30", 1000, {200, 0, 1000, ""}},
        {"bytes=a-10", 1000, {200, 0, 1000, ""}},
        {"bytes=+5-10", 1000, {200, 0, 1000, ""}},
        {"bytes=10", 1000, {200, 0, 1000, ""}},
        {"bytes=-", 1000, {200, 0, 1000, ""}},
        {"bytes 0-10", 1000, {200, 0, 1000, ""}},
        {"", 0, {200, 0, 0, ""}},
    };
    for (const Case& c : cases) {
        auto got = shell::answer_byte_range(c.header, c.size);
        EXPECT_EQ(got.status, c.answer.status) << c.header << " of " << c.size;
        EXPECT_EQ(got.offset, c.answer.offset) << c.header << " of " << c.size;
        EXPECT_EQ(got.length, c.answer.length) << c.header << " of " << c.size;
        EXPECT_EQ(got.content_range, c.answer.content_range) << c.header << " of " << c.size;
    }
}

TEST(LocalFiles, APartOfAFileIsReadOnlyWhenTheFileHoldsIt) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "a.wav";
    test_support::write_file(file, "0123456789");
    // Offset plus length may reach the size, 10, but not pass it.
    EXPECT_EQ(shell::read_file_part(file, 0, 10), "0123456789");
    EXPECT_EQ(shell::read_file_part(file, 3, 4), "3456");
    EXPECT_EQ(shell::read_file_part(file, 9, 1), "9");
    // An empty part is an empty string, which callers can tell from the nullopt of a failed read.
    EXPECT_EQ(shell::read_file_part(file, 5, 0), "");
    // The file shrank after its size was taken: nothing rather than a short answer.
    EXPECT_EQ(shell::read_file_part(file, 8, 5), std::nullopt);
    EXPECT_EQ(shell::read_file_part(file, 20, 1), std::nullopt);
    EXPECT_EQ(shell::read_file_part(dir.path() / "yok.wav", 0, 1), std::nullopt);
}

}  // namespace
