// The application's memory and threads across push-to-talk dictations, run by hand inside the
// headless session:
//
//   tests/headless/session.sh BUILD/benchmarks/orlo-bench-dictation-memory BUILD/orlo-voice [options]
//
// Starts the application with a fresh home (first-run wizard done) whose model folder holds the
// weightless test model of the given size under a name the loader takes, then dictates N times
// through the session's pipe source: the push-to-talk keys pressed with xdotool, a two-second
// sound written into the source, the keys released, and the end of the dictation awaited in the
// application's log. Prints the application's resident memory (VmRSS) and thread count at start,
// after every tenth dictation and after the third and the last, then the growth from the third
// to the last.
//
// Options: --dictations N (100), --model tiny|base|small (base).

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/pulse_server.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "support/test_model.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int fail(const std::string& what) {
    std::fprintf(stderr, "orlo-bench-dictation-memory: %s\n", what.c_str());
    return 1;
}

// Two seconds of a voice-like sound: a 140 Hz tone with its first harmonics, in syllables of
// 250 ms with short gaps, loud enough that the silence trim keeps it.
std::vector<std::int16_t> voice_like() {
    constexpr int RATE = 16'000;
    std::vector<std::int16_t> samples(2 * RATE);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double syllable = std::fmod(t, 0.3);
        if (syllable > 0.25) continue;
        const double envelope = std::sin(M_PI * syllable / 0.25);
        double value = 0.0;
        for (int harmonic = 1; harmonic <= 4; ++harmonic)
            value += std::sin(2.0 * M_PI * 140.0 * harmonic * t) / harmonic;
        samples[i] = static_cast<std::int16_t>(std::lround(0.25 * 32767.0 * envelope * value / 2.1));
    }
    return samples;
}

// The store of a finished first-run wizard.
bool write_onboarded_store(const fs::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    const int done = sqlite3_exec(
        db,
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('onboarded', 'true');",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return done == SQLITE_OK;
}

// A field of /proc/PID/status ("VmRSS:  123456 kB" → 123456); none when the process is gone.
std::optional<long> status_field(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(name + ":")) continue;
        return std::stol(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

struct Sample {
    double rss_mb;
    long threads;
};

std::optional<Sample> sample(pid_t pid) {
    auto rss = status_field(pid, "VmRSS");
    auto threads = status_field(pid, "Threads");
    if (!rss || !threads) return std::nullopt;
    return Sample{static_cast<double>(*rss) / 1024.0, *threads};
}

// Dictations the application has finished, successful or not, as its log tells them.
int finished_dictations(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.find("[INFO] dikte id=") != std::string::npos ||
            line.find("[orlosayl] dikte başarısız") != std::string::npos)
            ++count;
    }
    return count;
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test_support::run_program(args).status == 0;
}

bool recording() { return !test_support::run_program({"pactl", "list", "short", "source-outputs"}).out.empty(); }

// Bytes written into the FIFO that the sound server has not read yet.
int unread(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: orlo-bench-dictation-memory PROGRAM [--dictations N] [--model tiny|base|small]");
    const fs::path program = fs::absolute(argv[1]);
    int dictations = 100;
    test_support::ModelSize size = test_support::ModelSize::Base;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--dictations") {
            dictations = std::max(3, std::atoi(value.c_str()));
        } else if (option == "--model") {
            const std::map<std::string, test_support::ModelSize> sizes = {{"tiny", test_support::ModelSize::Tiny},
                                                                          {"base", test_support::ModelSize::Base},
                                                                          {"small", test_support::ModelSize::Small}};
            if (!sizes.contains(value)) return fail("unknown model size " + value);
            size = sizes.at(value);
        } else {
            return fail("unknown option " + option);
        }
    }
    const char* fifo = std::getenv("ORLO_PIPE_SOURCE");
    if (fifo == nullptr) return fail("run inside tests/headless/session.sh (ORLO_PIPE_SOURCE is not set)");

    test_support::TempDir home;
    const fs::path data = util::paths::data_dir_under(home.path());
    fs::create_directories(data / "models");
    if (!write_onboarded_store(util::paths::store_in(data))) return fail("the store could not be written");
    test_support::write_weightless_model(data / "models/ggml-base.bin", size);
    const fs::path log = util::paths::log_file_under(home.path());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (home / "app.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string error;
    const pid_t app =
        test_support::spawn_program({program.string()}, {{"HOME", home.path().string()}}, &actions, error);
    posix_spawn_file_actions_destroy(&actions);
    if (app < 0) return fail(error);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{app};

    const auto window = [] {
        return test_support::run_program({"xdotool", "search", "--onlyvisible", "--name", "^Orlo Sayl$"}).status == 0;
    };
    if (!test_support::wait_until(window, 120s))
        return fail("the main window did not appear:\n" + test_support::read_file(out));
    test_support::PipeFeeder feeder(fifo);
    if (!feeder.open()) return fail("the pipe source cannot be fed");
    const int feeder_fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    const std::vector<std::int16_t> sound = voice_like();

    const auto report = [&](const char* when) {
        const auto now = sample(app);
        if (!now) return false;
        std::printf("%-24s RSS %7.1f MB   threads %4ld\n", when, now->rss_mb, now->threads);
        std::fflush(stdout);
        return true;
    };
    if (!report("at start")) return fail("the application ended");
    std::optional<Sample> third;
    for (int done = 0; done < dictations;) {
        if (!xdotool({"keydown", "ctrl+shift+space"})) return fail("xdotool did not press the keys");
        if (!test_support::wait_until(recording, 60s)) return fail("the push-to-talk key started no recording");
        feeder.write(sound);
        test_support::wait_until([&] { return unread(feeder_fd) == 0; }, 10s);
        if (!xdotool({"keyup", "space", "keyup", "shift+ctrl"})) return fail("xdotool did not release the keys");
        ++done;
        if (!test_support::wait_until([&] { return finished_dictations(log) >= done; }, 300s))
            return fail("dictation " + std::to_string(done) + " did not end:\n" + test_support::read_file(log));
        if (!test_support::wait_until([] { return !recording(); }, 60s)) return fail("the recording did not end");
        if (done == 3) third = sample(app);
        if (done == 3 || done == dictations || done % 10 == 0) {
            const std::string when = "after " + std::to_string(done) + " dictations";
            if (!report(when.c_str())) return fail("the application ended:\n" + test_support::read_file(out));
        }
    }
    const auto last = sample(app);
    if (!third || !last) return fail("the application ended");
    std::printf("from 3 to %d dictations: RSS %+.1f MB, threads %+ld\n", dictations, last->rss_mb - third->rss_mb,
                last->threads - third->threads);
    ::close(feeder_fd);
    return 0;
}
