// The focused accessible element through AT-SPI.
//
// libatspi is not thread-safe, so every call into it runs on the tracker's loop: the default
// main context (the application's main loop) or a thread of its own with its own context.
// Other threads hand it jobs and wait for the answer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <atspi/atspi.h>

#include "logging/log.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/permissions.hpp"
#include "util/glib.hpp"

namespace platform::ax_text {

struct Element::Handle {
    AtspiAccessible* accessible;  // one reference, given back on the tracker thread
};

namespace {

using util::glib::add_ref;
using util::glib::ErrorSlot;
using util::glib::GCharPtr;
using util::glib::GMemoryPtr;
using util::glib::GObjectPtr;
using AccessiblePtr = GObjectPtr<AtspiAccessible>;

// A query that does not come back within this time counts as unanswered (an application
// that hangs must not hold a paste for long).
constexpr auto QUERY_TIMEOUT = std::chrono::seconds(3);
// Depth-first search for a focused element when no focus event names one; each node costs a
// few calls to the application, so the search stays small.
constexpr int SEARCH_NODE_LIMIT = 1500;

using Clock = std::chrono::steady_clock;

// The end of the current thread's query budget, if it has one.
thread_local std::optional<Clock::time_point> t_budget_end;

class Tracker {
public:
    explicit Tracker(FocusLoop loop) {
        if (loop == FocusLoop::MainContext) {
            ready_ = set_up(g_main_context_default(), false);
            return;
        }
        std::thread([this] { run_own_loop(); }).detach();
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return done_starting_; });
    }

    bool ready() const { return ready_; }

    // Runs `job` on the tracker thread; none when the tracker is not running or the job
    // does not finish in time.
    template <class T>
    std::optional<T> call(std::function<T()> job) {
        if (!ready_) return std::nullopt;
        auto deadline = Clock::now() + QUERY_TIMEOUT;
        if (t_budget_end) deadline = std::min(deadline, *t_budget_end);
        if (deadline <= Clock::now()) return std::nullopt;
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
        auto result = task->get_future();
        auto* boxed = new std::function<void()>([task] { (*task)(); });
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        if (result.wait_until(deadline) != std::future_status::ready) return std::nullopt;
        return result.get();
    }

    // Gives a reference back on the tracker thread.
    void release(AtspiAccessible* accessible) {
        if (!ready_) return;
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                g_object_unref(data);
                return G_SOURCE_REMOVE;
            },
            accessible, nullptr);
    }

    // Tracker thread only.
    AtspiAccessible* focused() const { return focused_.get(); }

private:
    void run_own_loop() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        bool ok = set_up(context, true);
        {
            std::scoped_lock lock(mutex_);
            ready_ = ok;
            done_starting_ = true;
        }
        started_.notify_all();
        if (!ok) return;
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
    }

    bool set_up(GMainContext* context, bool move_connection) {
        context_ = context;
        if (atspi_init() < 0) return false;
        if (move_connection) atspi_set_main_context(context);
        AtspiEventListener* listener = atspi_event_listener_new(on_focus_event, this, nullptr);
        ErrorSlot error;
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", error.out())) {
            logging::write("WARN",
                           std::string("AT-SPI odak izleyicisi kurulamadı: ") + error.message("bilinmeyen hata"));
            return false;
        }
        // A role change (a text field that starts or stops hiding its text) changes the answer
        // of the password-field test as much as a focus change does.
        AtspiEventListener* roles = atspi_event_listener_new(on_role_event, this, nullptr);
        if (!atspi_event_listener_register(roles, "object:property-change:accessible-role", error.out())) {
            logging::write("WARN",
                           std::string("AT-SPI rol izleyicisi kurulamadı: ") + error.message("bilinmeyen hata"));
            return false;
        }
        return true;
    }

    static void on_focus_event(AtspiEvent* event, void* data) {
        auto* self = static_cast<Tracker*>(data);
        self->changes_.fetch_add(1);
        if (event->detail1 != 0 && event->source != nullptr) {
            self->focused_ = add_ref(event->source);
            self->focused_pid_.reset();
        } else if (event->source == self->focused_.get() && self->focused_ != nullptr) {
            self->focused_.reset();
            self->focused_pid_.reset();
        }
        g_boxed_free(atspi_event_get_type(), event);
    }

    static void on_role_event(AtspiEvent* event, void* data) {
        static_cast<Tracker*>(data)->changes_.fetch_add(1);
        g_boxed_free(atspi_event_get_type(), event);
    }

public:
    // Focus and role changes reported so far. Any thread.
    std::uint64_t changes() const { return changes_.load(); }

    // Tracker thread only: the process of the element that focus events name, asked once
    // per element (an element's application never changes).
    std::optional<std::int32_t> focused_process();

private:
    std::mutex mutex_;
    std::condition_variable started_;
    bool done_starting_ = false;
    bool ready_ = false;
    GMainContext* context_ = nullptr;
    AccessiblePtr focused_;
    std::optional<std::optional<std::int32_t>> focused_pid_;  // asked once per focused element
    std::atomic<std::uint64_t> changes_{0};
};

std::mutex g_start_mutex;
std::optional<FocusLoop> g_started_loop;  // under g_start_mutex
// Set once by the first start and never freed: the loop serves every later query.
std::atomic<Tracker*> g_tracker{nullptr};

// The running tracker, none before `start_focus_tracking`.
Tracker* tracker() {
    Tracker* running = g_tracker.load(std::memory_order_acquire);
    if (running == nullptr) {
        static std::once_flag warned;
        std::call_once(warned,
                       [] { logging::write("WARN", "AT-SPI odak izleyicisi başlatılmadı; odaktaki öğe bilinmiyor"); });
    }
    return running;
}

// ---- tracker-thread helpers ----

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states != nullptr && atspi_state_set_contains(states.get(), state);
}

AtspiRole role_of(AtspiAccessible* accessible) {
    ErrorSlot error;
    AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    return error ? ATSPI_ROLE_INVALID : role;
}

// A bounded depth-first search below `node` for an element in the focused state.
AccessiblePtr find_focused(AtspiAccessible* node, int& budget) {
    if (budget-- <= 0) return nullptr;
    if (has_state(node, ATSPI_STATE_FOCUSED)) return add_ref(node);
    ErrorSlot error;
    int count = atspi_accessible_get_child_count(node, error.out());
    if (error) return nullptr;
    for (int i = 0; i < count && budget > 0; ++i) {
        AccessiblePtr child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (child == nullptr || !has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
        if (auto found = find_focused(child.get(), budget)) return found;
    }
    return nullptr;
}

// The process that serves an element; none when it cannot be asked.
std::optional<std::int32_t> process_of(AtspiAccessible* accessible) {
    ErrorSlot error;
    guint pid = atspi_accessible_get_process_id(accessible, error.out());
    if (error) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

// Whether an element belongs to the frontmost process (any process when that is unknown):
// an element of an application in the background does not hold the keyboard focus.
bool in_front(AtspiAccessible* accessible, std::optional<std::int32_t> front_pid) {
    return !front_pid || process_of(accessible) == front_pid;
}

std::optional<std::int32_t> Tracker::focused_process() {
    if (focused_ == nullptr) return std::nullopt;
    if (!focused_pid_) focused_pid_ = process_of(focused_.get());
    return *focused_pid_;
}

// When no focus event has named an element, ask the frontmost application itself.
AccessiblePtr search_focused(std::optional<std::int32_t> front_pid) {
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (desktop == nullptr) return nullptr;
    int budget = SEARCH_NODE_LIMIT;
    AccessiblePtr found;
    int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps && found == nullptr && budget > 0; ++i) {
        AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app == nullptr || !in_front(app.get(), front_pid)) continue;
        int windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (int w = 0; w < windows && found == nullptr && budget > 0; ++w) {
            AccessiblePtr window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (window == nullptr) continue;
            if (has_state(window.get(), ATSPI_STATE_ACTIVE)) found = find_focused(window.get(), budget);
        }
    }
    return found;
}

// Tracker thread: a new reference to the element that has the keyboard focus in the frontmost
// application, or null. The element that focus events named counts while it still reports the
// focused state; otherwise the frontmost application is searched.
AccessiblePtr focused_now(Tracker& tracker, std::optional<std::int32_t> front_pid) {
    AtspiAccessible* focused = tracker.focused();
    if (focused != nullptr && has_state(focused, ATSPI_STATE_FOCUSED) &&
        (!front_pid || tracker.focused_process() == front_pid))
        return add_ref(focused);
    return search_focused(front_pid);
}

std::optional<std::string> text_between(AtspiText* text, int start, int end) {
    ErrorSlot error;
    GCharPtr chars(atspi_text_get_text(text, start, end, error.out()));
    if (error) return std::nullopt;
    return std::string(chars ? chars.get() : "");
}

std::optional<std::string> text_value(AtspiAccessible* accessible) {
    GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (text == nullptr) return std::nullopt;
    int count = atspi_text_get_character_count(text.get(), nullptr);
    return text_between(text.get(), 0, count);
}

std::optional<std::string> selected_text(AtspiAccessible* accessible) {
    GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (text == nullptr) return std::nullopt;
    if (atspi_text_get_n_selections(text.get(), nullptr) <= 0) return std::string();
    GMemoryPtr<AtspiRange> range(atspi_text_get_selection(text.get(), 0, nullptr));
    if (range == nullptr) return std::nullopt;
    return text_between(text.get(), range->start_offset, range->end_offset);
}

// The role by the names the rest of the program knows; other roles keep AT-SPI's name.
std::optional<std::string> role_name(AtspiAccessible* accessible) {
    AtspiRole role = role_of(accessible);
    switch (role) {
        case ATSPI_ROLE_INVALID: return std::nullopt;
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_ENTRY: return "AXTextField";
        case ATSPI_ROLE_TEXT: return has_state(accessible, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
        default: {
            GCharPtr name(atspi_role_get_name(role));
            if (name == nullptr) return std::nullopt;
            return std::string(name.get());
        }
    }
}

std::optional<std::string> subrole_name(AtspiAccessible* accessible) {
    if (role_of(accessible) == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
    return std::nullopt;
}

}  // namespace

bool start_focus_tracking(FocusLoop loop) {
    std::scoped_lock lock(g_start_mutex);
    if (g_started_loop) {
        if (*g_started_loop == loop) return g_tracker.load()->ready();
        logging::write("WARN", "AT-SPI odak izleyicisi başka bir döngüde çalışıyor; ikinci başlatma yok sayıldı");
        return false;
    }
    g_started_loop = loop;
    auto* started = new Tracker(loop);
    g_tracker.store(started, std::memory_order_release);
    return started->ready();
}

QueryBudget::QueryBudget(std::chrono::milliseconds total) : previous_(t_budget_end) {
    auto end = Clock::now() + total;
    if (!t_budget_end || end < *t_budget_end) t_budget_end = end;
}

QueryBudget::~QueryBudget() { t_budget_end = previous_; }

std::optional<Element> focused_element() {
    Tracker* running = tracker();
    if (running == nullptr) return std::nullopt;
    Tracker& tracker = *running;
    std::optional<std::int32_t> front_pid = frontmost_app().pid;
    // The reference is owned from the moment it is taken, so that an answer that comes after
    // the caller stopped waiting still gives it back.
    auto found =
        tracker.call<std::shared_ptr<Element::Handle>>([&tracker, front_pid]() -> std::shared_ptr<Element::Handle> {
            AtspiAccessible* accessible = focused_now(tracker, front_pid).release();
            if (accessible == nullptr) return nullptr;
            return std::shared_ptr<Element::Handle>(new Element::Handle{accessible}, [](Element::Handle* h) {
                g_tracker.load(std::memory_order_acquire)->release(h->accessible);
                delete h;
            });
        });
    if (!found || *found == nullptr) return std::nullopt;
    return Element(std::move(*found));
}

std::optional<FocusedRoles> focused_roles(std::optional<std::int32_t> front_pid, bool with_role) {
    Tracker* running = tracker();
    if (running == nullptr) return std::nullopt;
    Tracker& tracker = *running;
    // One trip to the tracker for the element and its roles; the role is read once and gives both.
    auto answered =
        tracker.call<std::optional<FocusedRoles>>([&tracker, front_pid, with_role]() -> std::optional<FocusedRoles> {
            AccessiblePtr accessible = focused_now(tracker, front_pid);
            if (accessible == nullptr) return std::nullopt;
            FocusedRoles roles;
            roles.subrole = subrole_name(accessible.get());
            if (with_role) roles.role = role_name(accessible.get());
            return roles;
        });
    if (!answered) return std::nullopt;
    return *answered;
}

std::uint64_t focus_changes() {
    Tracker* running = g_tracker.load(std::memory_order_acquire);
    return running == nullptr ? 0 : running->changes();
}

std::optional<AttributeValue> copy_attribute(const Element& element, std::string_view name) {
    AtspiAccessible* accessible = element.handle()->accessible;
    std::function<std::optional<std::string>()> read;
    if (name == "AXRole") {
        read = [accessible] { return role_name(accessible); };
    } else if (name == "AXSubrole") {
        read = [accessible] { return subrole_name(accessible); };
    } else if (name == "AXValue") {
        read = [accessible] { return text_value(accessible); };
    } else if (name == "AXSelectedText") {
        read = [accessible] { return selected_text(accessible); };
    } else {
        return std::nullopt;
    }
    Tracker* running = tracker();
    if (running == nullptr) return std::nullopt;
    auto text = running->call<std::optional<std::string>>(std::move(read));
    if (!text || !*text) return std::nullopt;
    return AttributeValue{std::move(*text)};
}

}  // namespace platform::ax_text

namespace platform::permissions {

bool accessibility_granted() {
    ax_text::Tracker* running = ax_text::tracker();
    if (running == nullptr) return false;
    auto answered = running->call<bool>([] {
        ax_text::AccessiblePtr desktop(atspi_get_desktop(0));
        if (desktop == nullptr) return false;
        util::glib::ErrorSlot error;
        atspi_accessible_get_child_count(desktop.get(), error.out());
        return !error;
    });
    return answered.value_or(false);
}

}  // namespace platform::permissions
