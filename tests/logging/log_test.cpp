#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <regex>
#include <string>

#include "logging/log.hpp"
#include "support/temp.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

fs::path log_path(const TempDir& home) { return home / "Library/Logs/OrloSayl/orlosayl.log"; }

std::string captured(std::string level, std::string message) {
    testing::internal::CaptureStderr();
    logging::write(level, message);
    return testing::internal::GetCapturedStderr();
}

TEST(LogLine, ReplacesEachCarriageReturnAndLineFeedWithABlank) {
    struct Case { const char* level; const char* message; const char* expected; };
    const Case cases[] = {
        {"INFO", "a\r\nb", "[T] [INFO] a  b\n"},
        {"WARN", "", "[T] [WARN] \n"},
        {"DEBUG", " kenar ", "[T] [DEBUG]  kenar \n"},
        {"ERROR", "\n\n", "[T] [ERROR]   \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::format_line("T", c.level, c.message), c.expected);
}

TEST(LogWriter, WritesTheSameLineToStandardErrorAndTheFile) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    std::string err = captured("INFO", "merhaba\rdünya");
    std::regex shape(R"(\[\d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d\] \[INFO\] merhaba dünya\n)");
    EXPECT_TRUE(std::regex_match(err, shape)) << err;
    EXPECT_EQ(test_support::read_file(log_path(home)), err);
    captured("WARN", "ikinci");
    EXPECT_NE(test_support::read_file(log_path(home)).find("] [WARN] ikinci\n"), std::string::npos);
}

TEST(LogWriter, RotatesOnlyAboveFiveMebibytes) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    auto path = log_path(home);
    auto rotated = path;
    rotated.replace_extension("log.1");

    test_support::write_file(path, std::string(5'242'880, 'x'));
    captured("INFO", "sınırda");
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_GT(fs::file_size(path), 5'242'880u);

    test_support::write_file(rotated, "eski");
    test_support::write_file(path, std::string(5'242'881, 'y'));
    std::string line = captured("INFO", "yeni dosya");
    EXPECT_EQ(fs::file_size(rotated), 5'242'881u);
    EXPECT_EQ(test_support::read_file(path), line);
}

TEST(LogWriter, WithoutHomeWritesOnlyToStandardError) {
    ScopedEnv env("HOME", std::nullopt);
    std::string err = captured("INFO", "yalnızca stderr");
    EXPECT_EQ(err.find("günlük yazma hatası"), std::string::npos);
    EXPECT_NE(err.find("[INFO] yalnızca stderr\n"), std::string::npos);
}

TEST(LogWriter, ReportsAFolderThatCannotBeCreatedAndGoesOn) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    test_support::write_file(home / "Library/Logs/OrloSayl", "bir dosya, klasör değil");
    for (int i = 0; i < 2; ++i) {
        std::string err = captured("ERROR", "yazılamaz");
        auto first_end = err.find('\n');
        ASSERT_NE(first_end, std::string::npos);
        EXPECT_NE(err.substr(0, first_end).find("[ERROR] yazılamaz"), std::string::npos);
        EXPECT_EQ(err.substr(first_end + 1).rfind("Orlo Sayl günlük yazma hatası: ", 0), 0u) << err;
    }
}

TEST(LogWriter, ReportsAnUnwritableFile) {
    if (::geteuid() == 0) {
        // Root ignores permission bits; a folder in the file's place makes the open fail instead.
        TempDir home;
        ScopedEnv env("HOME", home.path().string());
        fs::create_directories(log_path(home));
        std::string err = captured("INFO", "açılamaz");
        EXPECT_NE(err.find("Orlo Sayl günlük yazma hatası: Is a directory\n"), std::string::npos) << err;
        return;
    }
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    fs::create_directories(log_path(home).parent_path());
    ::chmod(log_path(home).parent_path().c_str(), 0500);
    std::string err = captured("INFO", "açılamaz");
    EXPECT_NE(err.find("Orlo Sayl günlük yazma hatası: Permission denied\n"), std::string::npos) << err;
}

TEST(LogWriter, AStandardErrorWithoutReaderNeitherStopsTheProgramNorTheFileLine) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    std::signal(SIGPIPE, SIG_DFL);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Standard error is a pipe whose reader is gone, as when a terminal pager has quit.
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        logging::write("INFO", "okuyucu yok");
        logging::write("INFO", "yine yok");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
    auto file = test_support::read_file(log_path(home));
    EXPECT_NE(file.find("] [INFO] okuyucu yok\n"), std::string::npos) << file;
    EXPECT_NE(file.find("] [INFO] yine yok\n"), std::string::npos) << file;
}

}  // namespace
