#include "audio/capture_queue.hpp"

// TEMPORARY until the segment queue lands: without it no queue can exist, so neither
// function is ever reached.
#if __has_include("audio/segmenter.hpp")
#error "segment queue landed: forward to SegmentQueue::push and SegmentQueue::close"
#endif

namespace audio::capture {

void push_to_queue(segmenter::SegmentQueue&, std::vector<float>) {}
void close_queue(segmenter::SegmentQueue&) {}

}  // namespace audio::capture
