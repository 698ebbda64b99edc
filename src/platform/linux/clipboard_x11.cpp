// The CLIPBOARD and PRIMARY selections: an owner thread that serves what this process offers,
// and readers that convert the current owner's data on the calling thread's own connection.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/clipboard.hpp"
#include "platform/linux/x11.hpp"
#include "util/unicode.hpp"

namespace platform::clipboard {

namespace {

using Clock = std::chrono::steady_clock;

// How long a reader waits for the owner to answer one conversion or one INCR chunk.
constexpr auto CONVERSION_TIMEOUT = std::chrono::milliseconds(1000);
// An INCR transfer that the requestor stops reading is dropped after this long.
constexpr auto INCR_STALL_TIMEOUT = std::chrono::seconds(10);

// Targets that describe the selection rather than hold its data.
constexpr const char* META_TARGETS[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INCR"};

// Bytes per element as Xlib stores property data in memory (32-bit items are longs).
std::size_t unit_bytes(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

// ---------------------------------------------------------------------------------------------
// Reading

class Reader {
public:
    Reader(Display* display, Atom selection)
            : display_(display),
              clipboard_(selection),
              property_(x11::atom(display, "ORLO_CLIPBOARD_DATA")),
              incr_(x11::atom(display, "INCR")) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
    }
    ~Reader() {
        XDestroyWindow(display_, window_);
        XFlush(display_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool has_owner() { return XGetSelectionOwner(display_, clipboard_) != None; }

    // The owner's data for one target; none when it refuses or does not answer in time.
    std::optional<Entry> convert(Atom target) {
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XEvent event;
        bool answered = x11::wait_event(display_, Clock::now() + CONVERSION_TIMEOUT, event, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.target == target;
        });
        if (!answered || event.xselection.property == None) return std::nullopt;
        auto property = x11::read_property(display_, window_, property_);
        if (!property) return std::nullopt;
        if (property->type == incr_) return read_incr(target);
        XDeleteProperty(display_, window_, property_);
        return entry_of(target, *property);
    }

    std::vector<Atom> targets() {
        auto entry = convert(x11::atom(display_, "TARGETS"));
        std::vector<Atom> atoms;
        if (!entry || entry->format != 32) return atoms;
        std::size_t count = entry->data.size() / sizeof(long);
        for (std::size_t i = 0; i < count; ++i) {
            long value;
            std::memcpy(&value, entry->data.data() + i * sizeof(long), sizeof(long));
            atoms.push_back(static_cast<Atom>(value));
        }
        return atoms;
    }

    Display* display() const { return display_; }

private:
    Entry entry_of(Atom target, const x11::Property& property) {
        Entry entry;
        entry.type = x11::atom_name(display_, target);
        entry.data_type = x11::atom_name(display_, property.type);
        entry.format = property.format;
        entry.data = property.data;
        return entry;
    }

    // Large data arrives in chunks: each deletion of the property asks for the next one,
    // and an empty chunk ends the transfer.
    std::optional<Entry> read_incr(Atom target) {
        XDeleteProperty(display_, window_, property_);
        XFlush(display_);
        x11::Property whole;
        for (;;) {
            XEvent event;
            bool arrived = x11::wait_event(display_, Clock::now() + CONVERSION_TIMEOUT, event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!arrived) return std::nullopt;
            auto chunk = x11::read_property(display_, window_, property_);
            XDeleteProperty(display_, window_, property_);
            XFlush(display_);
            if (!chunk) return std::nullopt;
            if (chunk->items == 0) break;
            whole.type = chunk->type;
            whole.format = chunk->format;
            whole.items += chunk->items;
            whole.data += chunk->data;
        }
        return entry_of(target, whole);
    }

    Display* display_;
    Window window_;
    Atom clipboard_;
    Atom property_;
    Atom incr_;
};

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (unsigned char c : text) util::unicode::append(out, c);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Owning

// The data served for one target.
struct Stored {
    Atom type;
    int format;
    std::string data;  // in Xlib's in-memory layout
};

// What this process serves for one selection.
struct Served {
    std::map<Atom, Stored> content;
    std::vector<Atom> order;
    Item offered;  // the entries as offered, one per target in `order`
    Time owned_since = CurrentTime;
    bool owning = false;
};

// One INCR transfer in progress to a requestor.
struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    int format;
    std::string data;      // in Xlib's in-memory layout
    std::size_t sent = 0;  // bytes of `data` already written
    bool finished = false;
    Clock::time_point last_progress;
};

class Owner {
public:
    static Owner& instance() {
        // Lives for the whole process: the selection must be served until the program ends.
        static Owner* owner = new Owner();
        return *owner;
    }

    util::Result<void> offer(Item item, Selection selection) {
        return run([this, item = std::move(item), selection]() mutable {
            return take_ownership(selection_atom(selection), std::move(item));
        });
    }

    // What this process serves for the selection while it is the owner (asked of the server),
    // exactly as a reader converting it would receive it; none when another program owns it.
    std::optional<Item> own_content(Selection selection) {
        std::optional<Item> content;
        auto ok = run([this, selection, &content]() -> util::Result<void> {
            Atom atom = selection_atom(selection);
            auto found = served_.find(atom);
            if (found == served_.end() || !found->second.owning) return {};
            if (XGetSelectionOwner(display_, atom) != window_) return {};
            content = found->second.offered;
            return {};
        });
        if (!ok) return std::nullopt;
        return content;
    }

    util::Result<void> clear(Selection selection) {
        return run([this, selection]() -> util::Result<void> {
            Atom atom = selection_atom(selection);
            Time time = x11::server_time(display_, window_);
            XSetSelectionOwner(display_, atom, None, time);
            served_[atom] = Served{};
            drain();
            return {};
        });
    }

    bool owned(Selection selection) {
        bool owning = false;
        auto ok = run([this, selection, &owning]() -> util::Result<void> {
            // Clears the server sent before this call are handled first.
            XSync(display_, False);
            drain();
            owning = served_[selection_atom(selection)].owning;
            return {};
        });
        return ok && owning;
    }

    std::uint64_t data_requests() {
        std::scoped_lock lock(requests_mutex_);
        return data_requests_;
    }

    bool wait_data_request(std::uint64_t count, std::chrono::milliseconds bound) {
        std::unique_lock lock(requests_mutex_);
        return requests_cv_.wait_for(lock, bound, [&] { return data_requests_ > count; });
    }

    std::uint64_t change_count() {
        // Everything the server did before this call is counted: sync, then handle the events.
        auto ok = run([this]() -> util::Result<void> {
            XSync(display_, False);
            drain();
            return {};
        });
        // Without the clipboard thread there is nothing to count: the last count stands.
        (void)ok;
        return changes_.load();
    }

private:
    Owner() {
        thread_ = std::thread([this] { main(); });
    }

    util::Result<void> run(std::function<util::Result<void>()> task) {
        std::packaged_task<util::Result<void>()> job(std::move(task));
        auto done = job.get_future();
        {
            std::unique_lock lock(mutex_);
            started_cv_.wait(lock, [this] { return started_.has_value(); });
            if (!*started_) return util::fail("{}", start_error_);
            jobs_.push_back(std::move(job));
        }
        char byte = 1;
        (void)!::write(wake_[1], &byte, 1);
        return done.get();
    }

    void main() {
        auto opened = x11::open_display();
        std::unique_lock lock(mutex_);
        if (!opened) {
            start_error_ = opened.error().message();
            started_ = false;
            started_cv_.notify_all();
            return;
        }
        owned_display_ = std::move(*opened);
        display_ = owned_display_.get();
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            start_error_ = "pano iş parçacığı uyandırılamaz: " + util::errno_text(errno);
            started_ = false;
            started_cv_.notify_all();
            return;
        }
        set_up_window();
        started_ = true;
        started_cv_.notify_all();
        lock.unlock();
        loop();
    }

    void set_up_window() {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        clipboard_ = x11::atom(display_, "CLIPBOARD");
        primary_ = XA_PRIMARY;
        targets_ = x11::atom(display_, "TARGETS");
        multiple_ = x11::atom(display_, "MULTIPLE");
        timestamp_ = x11::atom(display_, "TIMESTAMP");
        incr_ = x11::atom(display_, "INCR");
        atom_pair_ = x11::atom(display_, "ATOM_PAIR");
        stamp_ = x11::atom(display_, "ORLO_TIMESTAMP");
        // Data above this size goes in chunks; one chunk stays well below the smallest
        // maximum request size a server may have (256 KiB).
        chunk_bytes_ =
            std::min<std::size_t>(static_cast<std::size_t>(XMaxRequestSize(display_)) * 4 - 1024, 256 * 1024 - 1024);
        int error_base = 0;
        if (XFixesQueryExtension(display_, &fixes_event_base_, &error_base)) {
            XFixesSelectSelectionInput(display_, window_, clipboard_,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
            has_fixes_ = true;
        }
        XSync(display_, False);
    }

    void loop() {
        for (;;) {
            run_jobs();
            drain();
            drop_stalled_transfers();
            // Replies waited for above may have queued events that the socket no longer shows.
            if (XQLength(display_) > 0) continue;
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wake_[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    void run_jobs() {
        for (;;) {
            std::packaged_task<util::Result<void>()> job;
            {
                std::scoped_lock lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    void drain() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
    }

    void handle(XEvent& event) {
        if (has_fixes_ && event.type == fixes_event_base_ + XFixesSelectionNotify) {
            ++changes_;
            return;
        }
        switch (event.type) {
            case SelectionRequest: answer(event.xselectionrequest); break;
            case SelectionClear: {
                // A clear that was queued before we took the selection again is stale: ask the server.
                Atom selection = event.xselectionclear.selection;
                if ((selection == clipboard_ || selection == primary_) &&
                    XGetSelectionOwner(display_, selection) != window_)
                    served_[selection] = Served{};
                break;
            }
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
                break;
            default: break;
        }
    }

    void count_data_request() {
        {
            std::scoped_lock lock(requests_mutex_);
            ++data_requests_;
        }
        requests_cv_.notify_all();
    }

    Atom selection_atom(Selection selection) const { return selection == Selection::Primary ? primary_ : clipboard_; }

    util::Result<void> take_ownership(Atom selection, Item item) {
        // The ownership is taken "now" and confirmed in one round trip. Its timestamp comes from
        // a property change sent just before: its PropertyNotify is already queued when the
        // confirmation's reply arrives, so nothing waits for it separately.
        XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XSetSelectionOwner(display_, selection, window_, CurrentTime);
        if (XGetSelectionOwner(display_, selection) != window_) {
            drain();
            return util::fail("X sunucusu pano sahipliğini vermedi");
        }
        Time time = CurrentTime;
        XEvent stamped;
        while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &stamped)) {
            if (stamped.xproperty.atom == stamp_)
                time = stamped.xproperty.time;
            else
                handle(stamped);
        }
        Served served;
        for (Entry& entry : item) {
            Atom target = x11::atom(display_, entry.type.c_str());
            Atom type = x11::atom(display_, (entry.data_type.empty() ? entry.type : entry.data_type).c_str());
            Entry as_read{entry.type, entry.data, x11::atom_name(display_, type), entry.format};
            if (!served.content.contains(target)) {
                served.order.push_back(target);
                served.offered.push_back(std::move(as_read));
            } else {
                auto same = std::ranges::find(served.offered, entry.type, &Entry::type);
                *same = std::move(as_read);
            }
            served.content[target] = Stored{type, entry.format, std::move(entry.data)};
        }
        served.owned_since = time;
        served.owning = true;
        served_[selection] = std::move(served);
        drain();
        return {};
    }

    // Writes one target's data to the requestor; false when it cannot be served.
    bool serve(const Served& served, Window requestor, Atom target, Atom property) {
        if (target == targets_) {
            std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_),
                                      static_cast<long>(multiple_)};
            for (Atom offered : served.order) {
                if (served.content.contains(offered)) list.push_back(static_cast<long>(offered));
            }
            XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            return true;
        }
        if (target == timestamp_) {
            long time = static_cast<long>(served.owned_since);
            XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        auto it = served.content.find(target);
        if (it == served.content.end()) return false;
        count_data_request();
        const Stored& stored = it->second;
        if (stored.data.size() > chunk_bytes_) {
            start_transfer(requestor, property, stored);
            return true;
        }
        XChangeProperty(display_, requestor, property, stored.type, stored.format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(stored.data.data()),
                        static_cast<int>(stored.data.size() / unit_bytes(stored.format)));
        return true;
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display_;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Obsolete requestors name no property: the target stands for it.
        Atom property = request.property == None ? request.target : request.property;
        auto found = served_.find(request.selection);
        bool ours = found != served_.end() && found->second.owning &&
                    (request.time == CurrentTime || request.time >= found->second.owned_since);
        x11::ErrorTrap trap(display_);
        bool answered = false;
        if (ours)
            answered = request.target == multiple_ ? serve_multiple(found->second, request.requestor, property)
                                                   : serve(found->second, request.requestor, request.target, property);
        reply.property = answered ? property : None;
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        // A requestor that vanished meanwhile only raises errors that the trap swallows.
        (void)trap.failed();
    }

    // MULTIPLE: the requestor's property holds (target, property) pairs; a pair that cannot be
    // served has its property replaced by None.
    bool serve_multiple(const Served& served, Window requestor, Atom property) {
        auto pairs = x11::read_property(display_, requestor, property, atom_pair_);
        if (!pairs || pairs->format != 32) return false;
        std::vector<long> items(pairs->items);
        std::memcpy(items.data(), pairs->data.data(), items.size() * sizeof(long));
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            auto target = static_cast<Atom>(items[i]);
            auto target_property = static_cast<Atom>(items[i + 1]);
            if (target == multiple_ || !serve(served, requestor, target, target_property)) items[i + 1] = None;
        }
        XChangeProperty(display_, requestor, property, atom_pair_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
        return true;
    }

    void start_transfer(Window requestor, Atom property, const Stored& stored);

    void continue_transfer(const XPropertyEvent& event) {
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom) continue;
            if (it->finished) {
                Window requestor = it->requestor;
                transfers_.erase(it);
                release_requestor(requestor);
                return;
            }
            send_chunk(*it);
            return;
        }
    }

    void send_chunk(Transfer& transfer) {
        std::size_t unit = unit_bytes(transfer.format);
        std::size_t size = std::min(chunk_bytes_ / unit * unit, transfer.data.size() - transfer.sent);
        // The last, empty chunk tells the requestor that the transfer is complete.
        XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, transfer.format,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(transfer.data.data() + transfer.sent),
                        static_cast<int>(size / unit));
        transfer.sent += size;
        transfer.finished = size == 0;
        transfer.last_progress = Clock::now();
        XFlush(display_);
    }

    // Stops watching a requestor's properties once no transfer to it is left (one requestor may
    // take several targets in chunks at once, e.g. through MULTIPLE).
    void release_requestor(Window requestor) {
        if (std::ranges::any_of(transfers_, [&](const Transfer& t) { return t.requestor == requestor; })) return;
        x11::ErrorTrap trap(display_);
        XSelectInput(display_, requestor, NoEventMask);
        (void)trap.failed();
    }

    void drop_stalled_transfers() {
        auto now = Clock::now();
        std::vector<Window> dropped;
        std::erase_if(transfers_, [&](const Transfer& transfer) {
            if (now - transfer.last_progress < INCR_STALL_TIMEOUT) return false;
            dropped.push_back(transfer.requestor);
            return true;
        });
        for (Window requestor : dropped) release_requestor(requestor);
    }

    std::mutex mutex_;
    std::condition_variable started_cv_;
    std::optional<bool> started_;
    std::string start_error_;
    std::deque<std::packaged_task<util::Result<void>()>> jobs_;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    x11::DisplayPtr owned_display_;
    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None, primary_ = None, targets_ = None, multiple_ = None, timestamp_ = None, incr_ = None,
         atom_pair_ = None, stamp_ = None;
    std::size_t chunk_bytes_ = 0;
    bool has_fixes_ = false;
    int fixes_event_base_ = 0;
    std::atomic<std::uint64_t> changes_{0};
    std::mutex requests_mutex_;
    std::condition_variable requests_cv_;
    std::uint64_t data_requests_ = 0;  // under requests_mutex_

    std::map<Atom, Served> served_;
    std::vector<Transfer> transfers_;
};

void Owner::start_transfer(Window requestor, Atom property, const Stored& stored) {
    x11::ErrorTrap trap(display_);
    XSelectInput(display_, requestor, PropertyChangeMask);
    long size = static_cast<long>(stored.data.size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    if (trap.failed()) return;
    transfers_.push_back(
        Transfer{requestor, property, stored.type, stored.format, stored.data, 0, false, Clock::now()});
}

Atom selection_atom(Display* display, Selection selection) {
    return selection == Selection::Primary ? XA_PRIMARY : x11::atom(display, "CLIPBOARD");
}

// The text a reader would pick from a list of entries: UTF-8 first, then Latin-1.
std::optional<std::string> text_of(const Item& item) {
    for (std::string_view type : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        for (const auto& entry : item) {
            if (entry.type == type && entry.format == 8) return entry.data;
        }
    }
    for (const auto& entry : item) {
        if (entry.type == "STRING" && entry.format == 8) return latin1_to_utf8(entry.data);
    }
    return std::nullopt;
}

}  // namespace

// Both readers answer from this process's own content while it owns the selection: the same
// data that a conversion through the X server would bring back, without the round trips.
std::optional<std::string> plain_text(Selection selection) {
    if (auto own = Owner::instance().own_content(selection)) return text_of(*own);
    auto display = x11::thread_display();
    if (!display) return std::nullopt;
    Reader reader(*display, selection_atom(*display, selection));
    if (!reader.has_owner()) return std::nullopt;
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        if (auto entry = reader.convert(x11::atom(*display, name)); entry && entry->format == 8) return entry->data;
    }
    if (auto entry = reader.convert(XA_STRING); entry && entry->format == 8) return latin1_to_utf8(entry->data);
    return std::nullopt;
}

std::vector<Item> read_items(Selection selection) {
    if (auto own = Owner::instance().own_content(selection)) return {std::move(*own)};
    auto display = x11::thread_display();
    if (!display) return {};
    Reader reader(*display, selection_atom(*display, selection));
    if (!reader.has_owner()) return {};
    Item item;
    for (Atom target : reader.targets()) {
        std::string name = x11::atom_name(*display, target);
        if (std::ranges::find_if(META_TARGETS, [&](const char* meta) { return name == meta; }) !=
            std::end(META_TARGETS))
            continue;
        if (auto entry = reader.convert(target)) item.push_back(std::move(*entry));
    }
    return {std::move(item)};
}

util::Result<void> offer(Item item, Selection selection) { return Owner::instance().offer(std::move(item), selection); }

util::Result<void> clear(Selection selection) { return Owner::instance().clear(selection); }

bool owned(Selection selection) { return Owner::instance().owned(selection); }

std::uint64_t change_count() { return Owner::instance().change_count(); }

std::uint64_t data_requests_served() { return Owner::instance().data_requests(); }

bool wait_data_request(std::uint64_t count, std::chrono::milliseconds bound) {
    return Owner::instance().wait_data_request(count, bound);
}

}  // namespace platform::clipboard
