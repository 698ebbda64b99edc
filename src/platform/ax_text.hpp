#pragma once
// The focused element of the desktop through accessibility: its role, subrole, value and
// selected text, named by the attribute names the rest of the program uses ("AXRole",
// "AXSubrole", "AXValue", "AXSelectedText").
//
// On Linux this is AT-SPI. AT-SPI has no call for "the focused element", so a tracker
// started on first use (or by `start_focus_tracking`) follows the focus events of every
// accessible application; an element counts as focused only while it still reports the
// focused state.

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

// Where the tracker runs. A process without a GLib main loop lets it run a thread of its
// own. A GTK application must use its main context: GTK's accessibility bridge shares the
// one AT-SPI connection of the process, and moving that connection to another thread
// would run the bridge off the main thread. MainContext is chosen on the main thread.
enum class FocusLoop { OwnThread, MainContext };

// Starts following focus changes, so that a later query knows the focus set before it.
// The first call decides the loop; later calls (and the first query) do nothing more.
void start_focus_tracking(FocusLoop loop = FocusLoop::OwnThread);

// The element that has the keyboard focus, or none.
std::optional<Element> focused_element();

// Reads one attribute: "AXRole", "AXSubrole", "AXValue" or "AXSelectedText"; none when the
// element has no such attribute or cannot be asked.
std::optional<AttributeValue> copy_attribute(const Element& element, std::string_view name);

// The text of a value that is a string, else none; the value is consumed.
std::optional<std::string> take_string(std::optional<AttributeValue> value);

// Whether the system routes keyboard input to one application only (password prompts).
// X11 has no such service: always off.
bool secure_event_input_enabled();

}  // namespace platform::ax_text
