#pragma once
// Retention of recordings: the lock that serialises writing and deleting recordings.

#include <mutex>

namespace storage::retention {

// Held around every write and deletion of a recording; taken before the store's own mutex.
extern std::mutex AUDIO_IO;

}  // namespace storage::retention
