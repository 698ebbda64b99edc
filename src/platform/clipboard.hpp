#pragma once
// The general clipboard as the paste layer sees it: read its plain text and every type its
// owner offers, offer one item of our own, clear it, and count its changes.
//
// On X11 the clipboard is the CLIPBOARD selection. Whoever owns it serves the data, so an item
// offered here is served by this process from a thread of its own for as long as it owns the
// selection (until another program copies something, or this program ends). The PRIMARY
// selection (what xterm-family terminals paste) is reached the same way.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace platform::clipboard {

// One type of an item with its data.
struct Entry {
    std::string type;            // type identifier (X11: the target's atom name)
    std::string data;            // the bytes as the owner served them
    std::string data_type = {};  // how the owner labelled them (X11 property type), empty: same as `type`
    int format = 8;              // unit size in bits (X11 property format: 8, 16 or 32)

    bool operator==(const Entry&) const = default;
};
using Item = std::vector<Entry>;

enum class Selection { Clipboard, Primary };

// The UTF-8 plain text of the clipboard; none when no owner offers text or it cannot be read.
std::optional<std::string> plain_text(Selection selection = Selection::Clipboard);

// Every type of every item, in the order the owner lists them; types whose data cannot be
// read are left out. No owner: no items.
std::vector<Item> read_items(Selection selection = Selection::Clipboard);

// Makes this process the owner and serves exactly these entries.
util::Result<void> offer(Item item, Selection selection = Selection::Clipboard);

// Leaves the clipboard without an owner (and so without contents).
util::Result<void> clear(Selection selection = Selection::Clipboard);

// True while this process owns the selection (no other program took it since our offer).
bool owned(Selection selection);

// Grows by one for every change of the clipboard's owner, ours included.
std::uint64_t change_count();

// Requests for data (not for the list of types) that this process has answered as the owner of
// either selection. Another program reads what we offer only through such a request.
std::uint64_t data_requests_served();
// Waits until more than `count` data requests have been answered, at most `bound`; true when
// they have.
bool wait_data_request(std::uint64_t count, std::chrono::milliseconds bound);

}  // namespace platform::clipboard
