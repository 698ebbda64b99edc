#pragma once
// A private PulseAudio server for one test: the test decides exactly which input devices
// exist (pipe sources fed by the test, clocked null and sine sources, null sinks with their
// monitors), and PULSE_SERVER points at it for the test's lifetime.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
        return {"load-module module-null-sink sink_name=" + name +
                    " sink_properties=" + described(description),
                ""};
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
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
            ::setenv("HOME", dir_.path().c_str(), 1);
            ::unsetenv("PULSE_SERVER");
            // The session's own server holds the server's D-Bus name; this one stays off the bus.
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::unsetenv("DISPLAY");
            std::string script = (dir_ / "server.pa").string();
            ::execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--system=no", "--disallow-exit", "--log-target=stderr",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", address());
        for (const auto& device : devices) {
            if (!device.fifo.empty()) fifos_.push_back(device.fifo);
        }
    }

    ~PulseServer() {
        env_.reset();
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return std::filesystem::exists(socket_); }
    std::string address() const { return "unix:" + socket_; }
    std::string log() const { return read_file(dir_ / "pulse.log"); }

    // Runs pactl against this server.
    ProgramResult pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"pactl", "-s", address()});
        return run_program(args);
    }

private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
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
inline std::vector<std::int16_t> tone(std::size_t count, unsigned rate, unsigned channels = 1,
                                      double frequency = 440.0, double amplitude = 0.5) {
    std::vector<std::int16_t> out;
    out.reserve(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        auto value = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 *
                                                           std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate)));
        for (unsigned c = 0; c < channels; ++c) out.push_back(value);
    }
    return out;
}

}  // namespace test_support
