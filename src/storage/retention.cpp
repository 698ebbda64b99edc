#include "storage/retention.hpp"

namespace storage::retention {

std::mutex AUDIO_IO;

}  // namespace storage::retention
