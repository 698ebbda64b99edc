/*
 * Checks the log line's format, its two destinations (standard error and a file under HOME), the
 * rotation of a large file and the behaviour when either destination fails. Tests that write the
 * file first point HOME at a temporary folder, then send a line through captured() and compare the
 * returned standard error text with the file. Cases that would disturb the test process itself,
 * such as a broken pipe or closed standard descriptors, run in a forked child and answer through
 * its exit status. The file is then read by the parent, since both share the same HOME.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <csignal>
#include <initializer_list>

#include <filesystem>
#include <regex>
#include <string>

#include "logging/log.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

fs::path log_path(const TempDir& home) { return util::paths::log_file_under(home.path()); }

// Returns only what the write put on standard error; the line in the file is a side effect the
// caller reads separately. Fetching the text also ends the capture, so calls may follow one
// another but not nest.
std::string captured(std::string level, std::string message) {
    testing::internal::CaptureStderr();
    logging::write(level, message);
    return testing::internal::GetCapturedStderr();
}

TEST(LogLine, ReplacesEachCarriageReturnAndLineFeedWithABlank) {
    struct Case {
        const char* level;
        const char* message;
        const char* expected;
    };
    // Replacement goes character by character: "\r\n" becomes two blanks, not one. An empty
    // message keeps the blank after the level, outer blanks are not trimmed, and "\n\n" therefore
    // ends as three blanks, the separator and two replacements.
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
    // regex_match has to cover the whole text, so a second line on standard error would fail too.
    // The time needs a numeric offset such as +03:00, while fractions of a second are optional.
    std::regex shape(R"(\[\d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d\] \[INFO\] merhaba dünya\n)");
    EXPECT_TRUE(std::regex_match(err, shape)) << err;
    EXPECT_EQ(test_support::read_file(log_path(home)), err);
    captured("WARN", "ikinci");
    EXPECT_NE(test_support::read_file(log_path(home)).find("] [WARN] ikinci\n"), std::string::npos);
}

// What the speech engine and the converter say of themselves is for the log file alone.
TEST(LogWriter, DebugLinesGoToTheFileOnly) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(captured("DEBUG", "whisper.cpp: input is too short"), "");
    std::regex shape(R"(\[[^\]]+\] \[DEBUG\] whisper.cpp: input is too short\n)");
    const std::string file = test_support::read_file(log_path(home));
    EXPECT_TRUE(std::regex_match(file, shape)) << file;
}

// A command-line mode prints its own plain messages: the lines reach the file only. (Each test
// runs in a process of its own, so the switch ends with this one.)
TEST(LogWriter, LinesKeptOffStandardErrorStillReachTheFile) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    logging::keep_lines_off_standard_error();
    EXPECT_EQ(captured("WARN", "HATA: dosya bulunamadı"), "");
    EXPECT_NE(test_support::read_file(log_path(home)).find("] [WARN] HATA: dosya bulunamadı\n"), std::string::npos);
    // The writer's own failure (here a file where the log's folder belongs) has nowhere else to go.
    test_support::write_file(home / "dosya", "klasör değil");
    // HOME is now a regular file, so no folder can be made below it. rfind with position 0 is a
    // "starts with" test: the failure text must come first because the line itself is still kept
    // off standard error.
    ScopedEnv other("HOME", (home / "dosya").string());
    EXPECT_EQ(captured("INFO", "yazılamaz").rfind("Orlo Sayl günlük yazma hatası: ", 0), 0u);
}

TEST(LogWriter, RotatesOnlyAboveFiveMebibytes) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    auto path = log_path(home);
    auto rotated = path;
    // Only the part after the last dot is exchanged, so a name ending in .log becomes one ending
    // in .log.1.
    rotated.replace_extension("log.1");

    // 5 * 1024 * 1024 is 5,242,880. A file of exactly that size is still appended to and may grow
    // past the limit by the new line, because the size is judged before the write.
    test_support::write_file(path, std::string(5'242'880, 'x'));
    captured("INFO", "sınırda");
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_GT(fs::file_size(path), 5'242'880u);

    // One byte over the limit moves the file aside. The older rotated file is there beforehand to
    // show that it gets replaced: afterwards the rotated size is 5,242,881, not that of "eski",
    // and the fresh file holds nothing but the new line.
    test_support::write_file(rotated, "eski");
    test_support::write_file(path, std::string(5'242'881, 'y'));
    std::string line = captured("INFO", "yeni dosya");
    EXPECT_EQ(fs::file_size(rotated), 5'242'881u);
    EXPECT_EQ(test_support::read_file(path), line);
}

TEST(LogWriter, WithoutHomeWritesOnlyToStandardError) {
    ScopedEnv env("HOME", std::nullopt);
    // Having no HOME counts as having no log file, not as a failed write, so the line appears
    // without the failure text.
    std::string err = captured("INFO", "yalnızca stderr");
    EXPECT_EQ(err.find("günlük yazma hatası"), std::string::npos);
    EXPECT_NE(err.find("[INFO] yalnızca stderr\n"), std::string::npos);
}

TEST(LogWriter, ReportsAFolderThatCannotBeCreatedAndGoesOn) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    test_support::write_file(util::paths::log_file_under(home.path()).parent_path(), "bir dosya, klasör değil");
    // The second round shows that the failure is reported again for each line and that a first
    // failure does not silence the writer.
    for (int i = 0; i < 2; ++i) {
        std::string err = captured("ERROR", "yazılamaz");
        // The first line break separates the message from the report: the log line has to come out
        // before the text about the file.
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
    // The folder must exist before its mode is cut to 0500. Without write permission no file can
    // be created in it, so the open fails with "Permission denied".
    fs::create_directories(log_path(home).parent_path());
    ::chmod(log_path(home).parent_path().c_str(), 0500);
    std::string err = captured("INFO", "açılamaz");
    EXPECT_NE(err.find("Orlo Sayl günlük yazma hatası: Permission denied\n"), std::string::npos) << err;
}

TEST(LogWriter, AStandardErrorWithoutReaderNeitherStopsTheProgramNorTheFileLine) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    // The child inherits this setting. If the test runner had left SIGPIPE ignored, the child
    // would survive without the writer doing anything for it, and the test would prove nothing.
    std::signal(SIGPIPE, SIG_DFL);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Standard error is a pipe whose reader is gone, as when a terminal pager has quit.
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        // Two writes, so that the file is also shown to receive lines after standard error has
        // already failed once. The child leaves through _exit, which skips the exit handlers and
        // buffered output inherited from the test process.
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

// Runs `body` in a child process after closing the given standard descriptors; the child's
// exit status is the answer.
template <class Body>
int with_closed_descriptors(std::initializer_list<int> closed, Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        for (int fd : closed) ::close(fd);
        ::_exit(body());
    }
    int status = 0;
    // -1 means that the fork or the wait failed, a value no exit status can take.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal gives 128 plus its number, as shells do: an abort (signal 6) gives
    // 134, well away from the codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool is_dev_null(int fd) {
    struct stat of_fd {};
    struct stat null {};
    // The device number identifies /dev/null whatever path it was opened by. It has meaning only
    // for device files, hence the check for a character device.
    return ::fstat(fd, &of_fd) == 0 && ::stat("/dev/null", &null) == 0 && of_fd.st_rdev == null.st_rdev &&
           S_ISCHR(of_fd.st_mode);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullSoTheLogFileNeverTakesTheirPlace) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    // The last case leaves descriptor 1 open between two closed ones, so filling the gaps must not
    // rely on them being adjacent.
    const std::initializer_list<int> cases[] = {{0}, {2}, {1, 2}, {0, 1, 2}, {0, 2}};
    for (const auto& closed : cases) {
        // The status tells what went wrong: 10, 11 or 12 names the descriptor that is not on
        // /dev/null, and 20 means that a standard number was still free after the write.
        int status = with_closed_descriptors(closed, [&closed] {
            logging::ensure_standard_descriptors();
            for (int fd : closed) {
                if (!is_dev_null(fd)) return 10 + fd;
            }
            // The log file is opened with the lowest free number: never a standard one now.
            logging::write("INFO", "standart akış kapalıydı");
            // open returns the lowest free number, so a result above 2 proves that 0, 1 and 2 are
            // all taken.
            int next = ::open("/dev/null", O_RDONLY);
            return next > STDERR_FILENO ? 0 : 20;
        });
        std::string names;
        for (int fd : closed) names += std::to_string(fd) + " ";
        EXPECT_EQ(status, 0) << "closed: " << names;
    }
    auto file = test_support::read_file(log_path(home));
    // Every child writes one line under the same HOME, so five cases must leave five lines. A lost
    // or misdirected line shows up in the count.
    std::size_t lines = 0;
    for (std::size_t at = file.find("standart akış kapalıydı"); at != std::string::npos;
         at = file.find("standart akış kapalıydı", at + 1))
        ++lines;
    EXPECT_EQ(lines, std::size(cases)) << file;
}

TEST(StandardDescriptors, OpenOnesAreLeftAsTheyAre) {
    int status = with_closed_descriptors({}, [] {
        // Status 1 means the pipe could not be made, 2 that standard error was changed. The
        // duplicated descriptor shares the pipe's inode, so equal inode numbers show that it was
        // not reopened.
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return 1;
        ::dup2(pipe_ends[1], STDERR_FILENO);
        logging::ensure_standard_descriptors();
        struct stat err {};
        struct stat pipe_end {};
        ::fstat(STDERR_FILENO, &err);
        ::fstat(pipe_ends[1], &pipe_end);
        return err.st_ino == pipe_end.st_ino && !is_dev_null(STDERR_FILENO) ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
