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

namespace platform::ax_text {

struct Element::Handle {
    AtspiAccessible* accessible;  // one reference, given back on the tracker thread
};

namespace {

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
    AtspiAccessible* focused() const { return focused_; }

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
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
            logging::write("WARN", std::string("AT-SPI odak izleyicisi kurulamadı: ") +
                                       (error ? error->message : "bilinmeyen hata"));
            g_clear_error(&error);
            return false;
        }
        // A role change (a text field that starts or stops hiding its text) changes the answer
        // of the password-field test as much as a focus change does.
        AtspiEventListener* roles = atspi_event_listener_new(on_role_event, this, nullptr);
        if (!atspi_event_listener_register(roles, "object:property-change:accessible-role", &error)) {
            logging::write("WARN", std::string("AT-SPI rol izleyicisi kurulamadı: ") +
                                       (error ? error->message : "bilinmeyen hata"));
            g_clear_error(&error);
            return false;
        }
        return true;
    }

    static void on_focus_event(AtspiEvent* event, void* data) {
        auto* self = static_cast<Tracker*>(data);
        self->changes_.fetch_add(1);
        if (event->detail1 != 0 && event->source != nullptr) {
            if (self->focused_ != nullptr) g_object_unref(self->focused_);
            self->focused_ = static_cast<AtspiAccessible*>(g_object_ref(event->source));
            self->focused_pid_.reset();
        } else if (event->source == self->focused_ && self->focused_ != nullptr) {
            g_object_unref(self->focused_);
            self->focused_ = nullptr;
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
    AtspiAccessible* focused_ = nullptr;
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
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr) return false;
    bool present = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return present;
}

AtspiRole role_of(AtspiAccessible* accessible) {
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return ATSPI_ROLE_INVALID;
    }
    return role;
}

// A bounded depth-first search below `node` for an element in the focused state.
AtspiAccessible* find_focused(AtspiAccessible* node, int& budget) {
    if (budget-- <= 0) return nullptr;
    if (has_state(node, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(node));
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(node, &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    for (int i = 0; i < count && budget > 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (child == nullptr) continue;
        AtspiAccessible* found = nullptr;
        if (has_state(child, ATSPI_STATE_SHOWING)) found = find_focused(child, budget);
        g_object_unref(child);
        if (found != nullptr) return found;
    }
    return nullptr;
}

// The process that serves an element; none when it cannot be asked.
std::optional<std::int32_t> process_of(AtspiAccessible* accessible) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(accessible, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return static_cast<std::int32_t>(pid);
}

// Whether an element belongs to the frontmost process (any process when that is unknown):
// an element of an application in the background does not hold the keyboard focus.
bool in_front(AtspiAccessible* accessible, std::optional<std::int32_t> front_pid) {
    return !front_pid || process_of(accessible) == front_pid;
}

std::optional<std::int32_t> Tracker::focused_process() {
    if (focused_ == nullptr) return std::nullopt;
    if (!focused_pid_) focused_pid_ = process_of(focused_);
    return *focused_pid_;
}

// When no focus event has named an element, ask the frontmost application itself.
AtspiAccessible* search_focused(std::optional<std::int32_t> front_pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    int budget = SEARCH_NODE_LIMIT;
    AtspiAccessible* found = nullptr;
    int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && found == nullptr && budget > 0; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) continue;
        if (!in_front(app, front_pid)) {
            g_object_unref(app);
            continue;
        }
        int windows = atspi_accessible_get_child_count(app, nullptr);
        for (int w = 0; w < windows && found == nullptr && budget > 0; ++w) {
            AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
            if (window == nullptr) continue;
            if (has_state(window, ATSPI_STATE_ACTIVE)) found = find_focused(window, budget);
            g_object_unref(window);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// Tracker thread: a new reference to the element that has the keyboard focus in the frontmost
// application, or null. The element that focus events named counts while it still reports the
// focused state; otherwise the frontmost application is searched.
AtspiAccessible* focused_now(Tracker& tracker, std::optional<std::int32_t> front_pid) {
    AtspiAccessible* focused = tracker.focused();
    if (focused != nullptr && has_state(focused, ATSPI_STATE_FOCUSED) &&
        (!front_pid || tracker.focused_process() == front_pid))
        return static_cast<AtspiAccessible*>(g_object_ref(focused));
    return search_focused(front_pid);
}

std::optional<std::string> text_between(AtspiText* text, int start, int end) {
    GError* error = nullptr;
    gchar* chars = atspi_text_get_text(text, start, end, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    std::string value = chars ? chars : "";
    g_free(chars);
    return value;
}

std::optional<std::string> text_value(AtspiAccessible* accessible) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (text == nullptr) return std::nullopt;
    int count = atspi_text_get_character_count(text, nullptr);
    auto value = text_between(text, 0, count);
    g_object_unref(text);
    return value;
}

std::optional<std::string> selected_text(AtspiAccessible* accessible) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (text == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (atspi_text_get_n_selections(text, nullptr) > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, nullptr);
        if (range != nullptr) {
            value = text_between(text, range->start_offset, range->end_offset);
            g_free(range);
        }
    } else {
        value = std::string();
    }
    g_object_unref(text);
    return value;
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
            gchar* name = atspi_role_get_name(role);
            if (name == nullptr) return std::nullopt;
            std::string text = name;
            g_free(name);
            return text;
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
            AtspiAccessible* accessible = focused_now(tracker, front_pid);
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
            AtspiAccessible* accessible = focused_now(tracker, front_pid);
            if (accessible == nullptr) return std::nullopt;
            FocusedRoles roles;
            roles.subrole = subrole_name(accessible);
            if (with_role) roles.role = role_name(accessible);
            g_object_unref(accessible);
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
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (desktop == nullptr) return false;
        GError* error = nullptr;
        atspi_accessible_get_child_count(desktop, &error);
        g_object_unref(desktop);
        if (error == nullptr) return true;
        g_error_free(error);
        return false;
    });
    return answered.value_or(false);
}

}  // namespace platform::permissions
