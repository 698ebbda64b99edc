#pragma once
// The page command router: every command a page invokes over the shell's bridge arrives here
// by name with one JSON object of arguments. The router finds the command in its fixed table,
// decodes the arguments the way the pages rely on (exact error texts included), runs the body
// at once on the calling thread (inline commands), as a task on the blocking pool (task
// commands) or on the store's queue (store commands: those that read or write the store, one
// at a time in the order they arrive), and answers every call exactly once, the last two
// through the main loop, so the thread that delivers page calls never waits on the store.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/json.hpp"

namespace host {
class Host;
class GlobalShortcuts;
}  // namespace host
namespace state {
struct AppState;
}

namespace main_ipc {

// The answer to one call: the JSON value the page's promise resolves with, or the error text it
// is rejected with.
using Answer = std::expected<util::Json, std::string>;

// Answers one call. The router calls it exactly once per handled call, from the thread that
// delivers page calls.
using Responder = std::function<void(Answer)>;

// What a command body reaches: the shared state (null until the shell's set-up registers it),
// the shell (events to the pages, windows) and the main loop.
struct Context {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<host::Host> host;
    // The system-wide shortcuts; null when they cannot be listened to (no X server).
    ::host::GlobalShortcuts* shortcuts = nullptr;
    // Runs a job on the thread that delivers page calls; task commands answer through it.
    std::function<void(std::function<void()>)> post_to_main;
};

enum class Runs { Inline, Task, Store };

// Argument kinds: a JSON string, a JSON boolean, a JSON integer in the signed 64-bit range, and
// a string that may also be null or absent.
enum class Kind { Text, Flag, Integer, OptionalText };

struct Param {
    std::string_view key;
    Kind kind;
};

// The arguments of one call after decoding: every declared key is present with its kind.
class Args {
public:
    explicit Args(const util::Json& json) : json_(json) {}
    std::string text(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;

private:
    const util::Json& json_;
};

using Body = std::function<Answer(const Context&, const Args&)>;

// The body of a task command that waits for other work without holding a thread: it reads its
// arguments when called and answers when the awaitable completes on the blocking pool.
using AsyncBody = std::function<asio::awaitable<Answer>(const Context&, const Args&)>;

// A body's result as the page receives it: the value, or the error's display text
// (commands::es: the outermost message only).
Answer answer_from(const util::Result<util::Json>& result);

// A body without a result: null, or the error's display text.
Answer null_or_error(const util::Result<void>& result);

struct Command {
    std::string_view name;
    Runs runs;
    bool takes_state;  // decoded first: the call fails while the state is not registered
    std::span<const Param> params;
    Body body;
    AsyncBody async_body = nullptr;  // instead of `body`, for a task command that awaits
};

// The 45 commands, in the order of the command reference.
std::span<const Command> command_table();

// The command of that exact name (byte for byte, case-sensitive), if any.
const Command* find_command(std::string_view name);

// The text with which the shell rejects a name that no command has.
std::string not_found_text(std::string_view name);

// Checks the arguments against the command's declared parameters in order; the first failure
// is the call's error text.
std::optional<std::string> decode_error(const Command& command, const Context& context, const util::Json& args);

// Runs one call of the command: inline at once on the calling thread, or as a task on the
// blocking pool or on the store's queue, answered through `post_to_main`. A call that needs the
// state while none is registered is refused at once. Answers exactly once.
void run_call(const Command& command, const Context& context, util::Json args, Responder respond);

// Queues `job` behind the store calls queued so far; it runs off the main thread, one job at a
// time. For work of the main thread's own that writes the store (the tray's switches); `name`
// stands for the job in the exit's log line when the exit gives it up.
void run_on_store_queue(std::function<void()> job, std::string_view name);

// The jobs on the store's queue not finished yet (queued or running): the exit waits for them.
const std::atomic<std::size_t>& store_queue_pending();

// Those jobs by name, as counted_names writes them.
std::string store_queue_pending_names();

// Names in name order, each with its count when above one: "add_dict_word ×3, set_setting".
std::string counted_names(const std::map<std::string, std::size_t>& names);

// Handles one call of a command of the table and returns true; returns false, leaving the call
// unanswered, when no command has the name. Inline commands are answered before it returns;
// task and store commands are moved off the calling thread and answered later through
// `post_to_main`.
bool invoke_handler(const Context& context, std::string_view name, util::Json args, Responder respond);

// invoke_handler, answering an unknown name with the not-found text as the shell does.
void dispatch(const Context& context, std::string_view name, util::Json args, Responder respond);

}  // namespace main_ipc
