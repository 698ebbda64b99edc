// The local-file scope of the pages on real folders and links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/local_files.hpp"
#include "support/temp.hpp"

namespace {

namespace fs = std::filesystem;

TEST(LocalFiles, OnlyFilesDirectlyInsideTheFoldersAreServed) {
    test_support::TempDir dir;
    const fs::path data = dir.path() / "data";
    for (const char* folder : {"audio", "screens", "audio-old", "audio/recovery", "models"}) fs::create_directories(data / folder);
    for (const char* file : {"audio/a.wav", "screens/s.png", "audio-old/x.wav", "audio/recovery/r.wav", "models/m.bin",
                             "orlovoice.db"}) {
        test_support::write_file(data / file, "x");
    }
    fs::create_symlink(data / "orlovoice.db", data / "audio" / "leak.wav");
    fs::create_symlink(data / "audio" / "a.wav", data / "screens" / "inside.wav");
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
        {data / "audio/../orlovoice.db", std::nullopt},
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
        auto expected = c.served ? std::optional<fs::path>(fs::canonical(*c.served)) : std::nullopt;
        EXPECT_EQ(shell::local_file_in_scope(c.requested, folders), expected) << c.requested;
    }
}

}  // namespace
