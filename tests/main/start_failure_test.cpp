// A command-line mode that cannot use the data folder or the store says in Turkish what is wrong
// and where, instead of SQLite's English.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/read_only_mount.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "support/wav_header.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

TEST(StartFailure, TheFileTranscriptionNamesTheFolderOrTheStoreItCannotUseAndWhatToDo) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const fs::path& data)> prepare;  // a reason to skip
        std::function<std::string(const fs::path& data)> expected;
    };
    std::optional<test_support::ReadOnlyMount> read_only;
    const std::vector<Case> cases = {
        {"read-only data folder",
         [&](const fs::path& data) -> std::optional<std::string> {
             read_only.emplace(data);
             if (!read_only->mounted()) return read_only->why();
             return std::nullopt;
         },
         [](const fs::path& data) {
             return "Veri klasörüne yazılamıyor: " + data.string() +
                    ". Orlo Sayl geçmişi, kayıtları ve ayarları bu "
                    "klasörde tutar.";
         }},
        {"damaged store",
         [](const fs::path& data) -> std::optional<std::string> {
             test_support::write_file(util::paths::store_in(data), std::string(4096, 'x'));
             return std::nullopt;
         },
         [](const fs::path& data) {
             return "Veritabanı açılamadı: " + util::paths::store_in(data).string() +
                    ". Dosya bozuk ya da Orlo Sayl'ın veritabanı değil.";
         }},
        {"store that is a folder",
         [](const fs::path& data) -> std::optional<std::string> {
             fs::create_directories(util::paths::store_in(data));
             return std::nullopt;
         },
         [](const fs::path& data) {
             return "Veritabanı açılamadı: " + util::paths::store_in(data).string() + ". Bunun bir dosya olduğundan";
         }},
    };
    std::optional<std::string> not_tried;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir home;
        const fs::path data = util::paths::data_dir_under(home.path());
        if (auto skip = c.prepare(data)) {
            not_tried = std::string(c.name) + ": " + *skip;
            continue;
        }
        test_support::write_file(home / "kisa.wav",
                                 test_support::pcm_wav_header(16'000, 16, 3200) + std::string(3200, '\0'));
        auto result = test_support::run_program({PROGRAM, "--transcribe", (home / "kisa.wav").string()},
                                                {{"HOME", home.path().string()}});
        read_only.reset();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.expected(data)), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("unable to open"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("file is not a database"), std::string::npos) << result.err;
    }
    if (not_tried) GTEST_SKIP() << *not_tried;
}

}  // namespace
