/*
 * Chooses the application that receives a dictation. A session that began in another application
 * is held to that target; otherwise the remembered target is looked up afresh by identifier.
 */
#include "platform/apps.hpp"

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

// A signal-0 probe: the process exists and may be signalled by us.
bool process_exists(std::int32_t pid) { return ::kill(pid, 0) == 0; }

std::optional<AppInfo> resolve_session_target(const AppInfo& target) {
    if (!target.pid || *target.pid <= 0) return std::nullopt;
    if (!process_exists(*target.pid)) return std::nullopt;
    if (!target.app_id) return target;
    auto running = running_app_with_pid(*target.pid);
    // Process ids are reused, so the process must still carry the recorded identifier.
    if (!running || running->app_id != target.app_id) return std::nullopt;
    return target;
}

std::optional<AppInfo> resolve_last_target(std::optional<AppInfo> last) {
    if (!last || is_this_app(*last)) return std::nullopt;
    if (!last->app_id || last->app_id->empty()) return std::nullopt;
    auto running = first_running_app_with_id(*last->app_id);
    if (!running || !running->pid || *running->pid <= 0) return std::nullopt;
    if (*running->pid == static_cast<std::int32_t>(::getpid())) return std::nullopt;
    // The remembered pid may belong to an ended process; the running instance's pid replaces it.
    last->pid = running->pid;
    return last;
}

}  // namespace

std::optional<AppInfo> resolve_paste_target(std::optional<AppInfo> session_target, std::optional<AppInfo> last_target) {
    // When this target is gone the result is none, with no fallback to the last target.
    if (session_target && !is_this_app(*session_target)) return resolve_session_target(*session_target);
    return resolve_last_target(std::move(last_target));
}

}  // namespace platform
