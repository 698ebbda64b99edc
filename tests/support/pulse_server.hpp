#pragma once
// A private PulseAudio server for one test: the test decides exactly which input devices
// exist (pipe sources fed by the test, clocked null and sine sources, null sinks with their
// monitors), and PULSE_SERVER points at it for the test's lifetime.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp.hpp"

namespace test_support {

// One module line of the server's start-up script; description may contain blanks.
struct PulseDevice {
    std::string module_line;
    std::string fifo;  // the pipe of a pipe source, empty otherwise

    // A source fed by the test through a FIFO; `format` and `channel_map` as PulseAudio names
    // them (an empty map is the server's default for the channel count).
    static PulseDevice pipe(const TempDir& dir, const std::string& name, const std::string& description,
                            unsigned rate = 16000, unsigned channels = 1, const std::string& format = "s16le",
                            const std::string& channel_map = "") {
        std::string fifo = (dir / (name + ".fifo")).string();
        return {"load-module module-pipe-source source_name=" + name + " file=" + fifo + " format=" + format +
                    " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
                    (channel_map.empty() ? "" : " channel_map=" + channel_map) +
                    " source_properties=" + described(description),
                fifo};
    }
    // A clocked source that delivers only exact zeros.
    static PulseDevice zeros(const std::string& name, const std::string& description, unsigned rate = 16000) {
        return {"load-module module-null-source source_name=" + name + " rate=" + std::to_string(rate) +
                    " channels=1 description=\"" + description + "\"",
                ""};
    }
    // A clocked source that delivers a sine tone.
    static PulseDevice sine(const std::string& name, unsigned rate = 16000, unsigned frequency = 440) {
        return {"load-module module-sine-source source_name=" + name + " rate=" + std::to_string(rate) +
                    " frequency=" + std::to_string(frequency),
                ""};
    }
    // An output; its monitor is an input device named "Monitor of {description}".
    static PulseDevice null_sink(const std::string& name, const std::string& description) {
        return {"load-module module-null-sink sink_name=" + name + " sink_properties=" + described(description), ""};
    }
    static PulseDevice default_source(const std::string& name) { return {"set-default-source " + name, ""}; }

    // A property list with the description: the module argument is double-quoted and the
    // property value inside it single-quoted, so blanks survive both parsers.
    static std::string described(const std::string& text) { return "\"device.description='" + text + "'\""; }
};

class PulseServer {
public:
    explicit PulseServer(const std::vector<PulseDevice>& devices) {
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        socket_ = (dir_ / "pulse.sock").string();
        {
            std::ofstream script(dir_ / "server.pa");
            for (const auto& device : devices) script << device.module_line << "\n";
            // Loaded last: a client that can connect finds every device already there.
            script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n";
        }
        std::string log = (dir_ / "pulse.log").string();
        // Started with posix_spawn, everything prepared beforehand: a forked child of this
        // threaded test process that allocated before exec could hang on an allocator lock held
        // by another thread at the fork, and the server would never start.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The session's own server holds the server's D-Bus name; this one stays off the bus.
        std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                                                 {"HOME", dir_.path().string()},
                                                                 {"PULSE_SERVER", std::nullopt},
                                                                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                                 {"DISPLAY", std::nullopt}};
        pid_ = spawn_program(
            {"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--system=no", "--disallow-exit", "--log-target=stderr"},
            env, &actions, start_error_);
        posix_spawn_file_actions_destroy(&actions);
        // Ready once the socket accepts a client; a server that ended is not waited for.
        auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
        while (pid_ > 0 && !ready() && running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", address());
        for (const auto& device : devices) {
            if (!device.fifo.empty()) fifos_.push_back(device.fifo);
        }
    }

    ~PulseServer() {
        env_.reset();
        if (pid_ <= 0 || exited_) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The server accepts clients on its socket (the socket file exists from the bind on, before
    // the server listens, so its presence alone is not enough).
    bool ready() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socket_.size() >= sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return accepted;
    }
    std::string address() const { return "unix:" + socket_; }
    // The server's output, and why it is not running when it ended or never started.
    std::string log() const {
        std::string text = read_file(dir_ / "pulse.log");
        if (!start_error_.empty()) text += "\npulseaudio could not be started: " + start_error_;
        if (exited_) text += "\npulseaudio ended with status " + std::to_string(exit_status_);
        return text;
    }

    // Runs pactl against this server.
    ProgramResult pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"pactl", "-s", address()});
        return run_program(args);
    }

private:
    // A busy machine may take long to start the server; one that fails ends at once.
    static constexpr auto START_TIMEOUT = std::chrono::seconds(60);

    // False once the server process has ended (its status is kept for the log).
    bool running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        exited_ = true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }

    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    std::string start_error_;
    bool exited_ = false;
    int exit_status_ = 0;
    std::unique_ptr<ScopedEnv> env_;
    std::vector<std::string> fifos_;
};

// Writes signed 16-bit little-endian samples into a pipe source's FIFO. The source has no
// clock: what is written arrives at once, so a test writes exactly what it records.
class PipeFeeder {
public:
    explicit PipeFeeder(const std::string& fifo) : fd_(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)) {}
    ~PipeFeeder() {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    bool open() const { return fd_ >= 0; }

    void write(const std::vector<std::int16_t>& samples) {
        const char* data = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(std::int16_t);
        while (left > 0) {
            ssize_t n = ::write(fd_, data, left);
            if (n <= 0) return;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    // Whether the sound server has read everything written to the pipe so far.
    bool drained() const {
        int unread = 0;
        return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
    }

    // Keeps writing `chunk` every `period` on a thread of its own, as a clocked device would.
    void feed_realtime(std::vector<std::int16_t> chunk, std::chrono::milliseconds period) {
        stop();
        running_ = true;
        thread_ = std::thread([this, chunk = std::move(chunk), period] {
            auto next = std::chrono::steady_clock::now();
            while (running_) {
                write(chunk);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A tone of `count` frames (all channels equal) at `amplitude` of full scale.
inline std::vector<std::int16_t> tone(std::size_t count, unsigned rate, unsigned channels = 1, double frequency = 440.0,
                                      double amplitude = 0.5) {
    std::vector<std::int16_t> out;
    out.reserve(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        auto value = static_cast<std::int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate)));
        for (unsigned c = 0; c < channels; ++c) out.push_back(value);
    }
    return out;
}

}  // namespace test_support
