#pragma once
// The focused element of the desktop through accessibility: its role, subrole, value and
// selected text, named by the attribute names the rest of the program uses ("AXRole",
// "AXSubrole", "AXValue", "AXSelectedText").
//
// On Linux this is AT-SPI. AT-SPI has no call for "the focused element", so a tracker follows
// the focus events of every accessible application; an element counts as focused only while it
// still reports the focused state. The tracker runs only after `start_focus_tracking`: until
// then every query answers none.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ax_text {

// An owned reference to an accessible element.
class Element {
public:
    struct Handle;
    explicit Element(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    const std::shared_ptr<Handle>& handle() const { return handle_; }

private:
    std::shared_ptr<Handle> handle_;
};

// An attribute's value; `text` is set when the value is a string.
struct AttributeValue {
    std::optional<std::string> text;
};

// Where the tracker runs. libatspi is not thread-safe and attaches the connections it opens to
// each application to the process's default GLib main context, whatever context it is given;
// so the tracker must run on the thread that runs the default context.
//   MainContext: the default main context, iterated by the program's own main loop (GTK's in
//     the application). Call from the thread that runs that loop (the main thread), before or
//     while it runs.
//   OwnThread: a thread of its own; only for a process that never runs the default main
//     context (a command-line tool without a GLib main loop).
enum class FocusLoop { OwnThread, MainContext };

// Starts following focus changes. The application calls it once at start-up with
// FocusLoop::MainContext, on the main thread; there is no default. The first call decides the
// loop for the life of the process: a later call with the same loop does nothing, one with the
// other loop is refused (logged). True when the tracker runs on `loop`.
bool start_focus_tracking(FocusLoop loop);

// Bounds the total time that the queries of this thread wait for accessibility answers while
// the budget exists (one query is bounded on its own as well): a paste holds the clipboard lock
// and must not wait on a hung application for each of its password-field checks. Budgets nest;
// the earliest end counts. A query made after the budget ran out answers none at once.
class QueryBudget {
public:
    explicit QueryBudget(std::chrono::milliseconds total);
    ~QueryBudget();
    QueryBudget(const QueryBudget&) = delete;
    QueryBudget& operator=(const QueryBudget&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};

// The element that has the keyboard focus, or none.
std::optional<Element> focused_element();

// The "AXSubrole" and, when `with_role`, the "AXRole" of the element that has the keyboard
// focus in the application with `front_pid` (any application when absent), read in one query;
// none when no element has the focus or the query is not answered.
struct FocusedRoles {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
};
std::optional<FocusedRoles> focused_roles(std::optional<std::int32_t> front_pid, bool with_role);

// Grows with every focus change and every role change that an application reports: while it
// stays the same, no application has reported that its focused element or a role changed.
std::uint64_t focus_changes();

// Reads one attribute: "AXRole", "AXSubrole", "AXValue" or "AXSelectedText"; none when the
// element has no such attribute or cannot be asked.
std::optional<AttributeValue> copy_attribute(const Element& element, std::string_view name);

// The text of a value that is a string, else none; the value is consumed.
std::optional<std::string> take_string(std::optional<AttributeValue> value);

// Whether the system routes keyboard input to one application only (password prompts).
// X11 has no such service: always off.
bool secure_event_input_enabled();

}  // namespace platform::ax_text
