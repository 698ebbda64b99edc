#include "util/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

namespace util::interrupt {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct Run {
    std::recursive_mutex mutex;
    std::set<pid_t> children;
    std::set<std::filesystem::path> paths;
    std::function<void()> clean_up;
    bool watched = false;
    std::atomic<bool> arrived = false;  // set before the clean-up takes the lock
};

// Never destroyed: the waiting thread may use it while the process ends.
Run& run() {
    static auto* state = new Run();
    return *state;
}

// Runs with the run's lock taken and never given back: nothing can start a program or move a
// file into place behind the clean-up, and the process ends right after it.
[[noreturn]] void end_by(int signal_number) {
    Run& state = run();
    state.arrived = true;
    state.mutex.lock();
    // Killed first and waited for (left unreaped for their own threads), so that no program is
    // still writing into a file while it is removed.
    for (pid_t child : state.children) ::kill(child, SIGKILL);
    for (pid_t child : state.children) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    for (const std::filesystem::path& path : state.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    if (state.clean_up) state.clean_up();

    // Ends by the signal itself: its default action, taken on this thread, ends the process.
    ::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace

void end_runs_on_signals(std::function<void()> clean_up) {
    Run& state = run();
    {
        std::scoped_lock lock(state.mutex);
        if (state.watched) return;
        state.watched = true;
        state.clean_up = std::move(clean_up);
    }
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&ending, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // Detached: it ends with the process, which it may end itself.
    std::thread([ending] {
        int signal_number = 0;
        while (::sigwait(&ending, &signal_number) != 0) {
        }
        end_by(signal_number);
    }).detach();
}

void remove_on_signal(const std::filesystem::path& path) {
    Run& state = run();
    std::scoped_lock lock(state.mutex);
    state.paths.insert(path);
}

void keep_on_signal(const std::filesystem::path& path) {
    Run& state = run();
    std::scoped_lock lock(state.mutex);
    state.paths.erase(path);
}

std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock(run().mutex); }

std::unique_lock<std::recursive_mutex> finish_run() {
    std::unique_lock lock(run().mutex);
    if (!run().arrived) return lock;
    lock.unlock();
    // The waiting thread takes the lock now and ends the process.
    for (;;) ::pause();
}

pid_t fork_child() {
    Run& state = run();
    std::unique_lock lock(state.mutex);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child's copy of the lock is never used again: it must not be given back there.
        (void)lock.release();
        return 0;
    }
    if (pid > 0) state.children.insert(pid);
    return pid;
}

void child_ended(pid_t pid) {
    Run& state = run();
    std::scoped_lock lock(state.mutex);
    state.children.erase(pid);
}

}  // namespace util::interrupt
