/*
 * Plays the source side of an XDND drag on an Xlib connection of its own. The constructor opens
 * the display, publishes the offered types on a small window, takes the XdndSelection and then
 * starts the server thread. That thread handles incoming events under the mutex and records the
 * target's answers in shared fields; the public calls send their messages under the same mutex,
 * release it, and poll those fields until an answer shows or the bound passes. enter() comes
 * before move(), leave() and drop(), because it sets the window they send to.
 */
#include "support/xdnd_source.hpp"

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace test_support {

namespace {

constexpr long XDND_VERSION = 5;

}  // namespace

struct XdndSource::Impl {
    Offers offers;
    std::function<void()> pump;
    std::chrono::milliseconds bound;
    Display* display = nullptr;
    Window source = 0;
    Window target = 0;
    // Holds a server stamp once the constructor has run, and goes up by one for each position and
    // drop, so later messages carry later times.
    Time time = CurrentTime;
    bool owner = false;
    int requests = 0;
    int statuses = 0;  // XdndStatus messages received
    TargetStatus last_status;
    std::optional<bool> finished;
    // The display is served by a thread of its own, so the target's requests for the data are
    // answered whatever the caller waits for; every use of the display holds the mutex.
    std::mutex mutex;
    std::thread server;
    std::atomic<bool> stop{false};

    // The wait happens outside the lock, so callers get their turn at the display. Its 5 ms limit
    // bounds how late `stop` is noticed, and also picks up events Xlib queued while another thread
    // was reading the connection, which poll() on the descriptor would not report.
    void serve() {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        while (!stop) {
            {
                std::scoped_lock hold(mutex);
                handle_events();
            }
            ::poll(&fd, 1, 5);
        }
    }

    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    std::string atom_name(Atom value) const {
        // Zero is no atom: asking the server for its name would raise an X error, and Xlib's
        // default handler ends the process on one.
        if (value == 0) return {};
        char* name = XGetAtomName(display, value);
        std::string text = name != nullptr ? name : "";
        if (name != nullptr) XFree(name);
        return text;
    }

    // A server time stamp: the time of a property change on our own window.
    Time server_time() {
        XSelectInput(display, source, PropertyChangeMask);
        Atom stamp = atom("ORLO_TEST_TIME");
        // Appending zero bytes leaves the property's content alone but still makes the server send
        // a PropertyNotify, which carries the time.
        XChangeProperty(display, source, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(display);
        XEvent event;
        // Blocks until the event comes. The server thread is not running yet, so nothing else can
        // take the event from the queue.
        XWindowEvent(display, source, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    // The caller holds the mutex. Slot 0 is the source window, which tells the target whom to
    // answer; l1 to l4 fill the other slots as the message type demands.
    void send(Window to, const char* type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = to;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, to, False, NoEventMask, &event);
        XFlush(display);
    }

    void answer_request(const XSelectionRequestEvent& request) {
        // Counts each request, also those for TARGETS and for types that are not offered.
        ++requests;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Old clients name no property: the target's name is then used.
        Atom property = request.property != 0 ? request.property : request.target;
        // A zero property in the reply means refusal, and it stays zero unless one of the branches
        // below writes data.
        reply.xselection.property = 0;
        const std::string wanted = atom_name(request.target);
        if (wanted == "TARGETS") {
            std::vector<Atom> types;
            for (const auto& [type, data] : offers) types.push_back(atom(type.c_str()));
            // Xlib reads format-32 data as an array of C longs, whatever the width on the wire, so
            // the Atom vector can be passed as it is.
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
            reply.xselection.property = property;
        }
        for (const auto& [type, data] : offers) {
            if (type != wanted) continue;
            XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            reply.xselection.property = property;
        }
        // Goes out after the property is written, since the requestor reads the property as soon
        // as it gets this event.
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    void handle_events() {
        // XNextEvent would block with the mutex held on an empty queue, so XPending is asked
        // before each call.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                answer_request(event.xselectionrequest);
                continue;
            }
            if (event.type != ClientMessage) continue;
            const std::string type = atom_name(event.xclient.message_type);
            if (type == "XdndStatus") {
                // A count rather than a flag lets position() tell a new answer from an earlier
                // one.
                ++statuses;
                // Bit 0 of slot 1 says whether the target takes the drop; slot 4 is the action's
                // atom, and zero there becomes an empty name.
                last_status.accepted = (event.xclient.data.l[1] & 1) != 0;
                last_status.action = atom_name(static_cast<Atom>(event.xclient.data.l[4]));
            } else if (type == "XdndFinished") {
                finished = (event.xclient.data.l[1] & 1) != 0;
            }
        }
    }

    // Turns `pump` until `done` (checked under the mutex) holds or the bound passes.
    bool wait_for(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            {
                std::scoped_lock hold(mutex);
                if (done()) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Runs without the mutex: the target may ask for data inside its main loop, and the
            // server thread needs the lock to answer.
            if (pump) pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::optional<TargetStatus> position(int x, int y) {
        int before = 0;
        {
            std::scoped_lock hold(mutex);
            // Read under the same lock as the send, so the server thread cannot count an answer in
            // between. With 3 statuses so far, the wait ends when the count reaches 4.
            before = statuses;
            ++time;
            // The root position is packed into one value, x in the high 16 bits: (300, 200)
            // becomes 300 × 65536 + 200 = 19661000. The mask keeps a negative y from spilling into
            // x.
            send(target, "XdndPosition", 0, (static_cast<long>(x) << 16) | (y & 0xffff), static_cast<long>(time),
                 static_cast<long>(atom("XdndActionCopy")));
        }
        if (!wait_for([&] { return statuses > before; })) return std::nullopt;
        std::scoped_lock hold(mutex);
        return last_status;
    }
};

XdndSource::XdndSource(Offers offers, std::function<void()> pump, std::chrono::milliseconds bound)
        : impl_(std::make_unique<Impl>()) {
    impl_->offers = std::move(offers);
    impl_->pump = std::move(pump);
    impl_->bound = bound;
    impl_->display = XOpenDisplay(nullptr);
    // Without a display no thread is started, ready() answers false and the destructor has nothing
    // to undo.
    if (impl_->display == nullptr) return;
    Display* display = impl_->display;
    impl_->source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    std::vector<Atom> types;
    for (const auto& [type, data] : impl_->offers) types.push_back(impl_->atom(type.c_str()));
    XChangeProperty(display, impl_->source, impl_->atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
    impl_->time = impl_->server_time();
    Atom selection = impl_->atom("XdndSelection");
    XSetSelectionOwner(display, selection, impl_->source, impl_->time);
    // XSetSelectionOwner reports no failure of its own, so the owner is read back.
    impl_->owner = XGetSelectionOwner(display, selection) == impl_->source;
    // Started last, because the setup above uses the display without the lock. The raw pointer
    // stays valid, since the destructor joins the thread before impl_ is released.
    impl_->server = std::thread([impl = impl_.get()] { impl->serve(); });
}

XdndSource::~XdndSource() {
    if (impl_->display == nullptr) return;
    impl_->stop = true;
    impl_->server.join();
    if (impl_->source != 0) XDestroyWindow(impl_->display, impl_->source);
    XCloseDisplay(impl_->display);
}

// To be checked before a drag: the calls that send messages use the display without testing it.
bool XdndSource::ready() const { return impl_->display != nullptr && impl_->owner; }

std::optional<std::pair<int, int>> XdndSource::centre_of(unsigned long window) const {
    std::scoped_lock hold(impl_->mutex);
    Display* display = impl_->display;
    XWindowAttributes attributes;
    if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2,
                               &x, &y, &child)) {
        return std::nullopt;
    }
    return std::pair{x, y};
}

std::optional<XdndSource::TargetStatus> XdndSource::enter(unsigned long window, int x, int y) {
    {
        std::scoped_lock hold(impl_->mutex);
        impl_->target = window;
        // Forgets the result of an earlier drop, which drop() would otherwise return at once.
        impl_->finished.reset();
        const auto& offers = impl_->offers;
        long types[3] = {0, 0, 0};
        for (std::size_t i = 0; i < offers.size() && i < 3; ++i) {
            types[i] = static_cast<long>(impl_->atom(offers[i].first.c_str()));
        }
        // More than three types: the target reads them from the source's XdndTypeList.
        const long more = offers.size() > 3 ? 1 : 0;
        // The version sits in the top byte and the "more types" flag in bit 0: four offers give
        // 0x05000001, three give 0x05000000.
        impl_->send(window, "XdndEnter", (XDND_VERSION << 24) | more, types[0], types[1], types[2]);
    }
    return impl_->position(x, y);
}

std::optional<XdndSource::TargetStatus> XdndSource::move(int x, int y) { return impl_->position(x, y); }

void XdndSource::leave() {
    std::scoped_lock hold(impl_->mutex);
    impl_->send(impl_->target, "XdndLeave", 0, 0, 0, 0);
}

std::optional<bool> XdndSource::drop() {
    {
        std::scoped_lock hold(impl_->mutex);
        ++impl_->time;
        impl_->send(impl_->target, "XdndDrop", 0, static_cast<long>(impl_->time), 0, 0);
    }
    if (!impl_->wait_for([&] { return impl_->finished.has_value(); })) return std::nullopt;
    std::scoped_lock hold(impl_->mutex);
    return impl_->finished;
}

int XdndSource::data_requests() const {
    std::scoped_lock hold(impl_->mutex);
    return impl_->requests;
}

}  // namespace test_support
