#pragma once
// The capture code's two uses of the segment queue, kept apart so that the capture loop and
// the recorder depend only on these.

#include <vector>

namespace audio::segmenter {
class SegmentQueue;
}

namespace audio::capture {

// Pushes 16 kHz samples (possibly none) into the queue.
void push_to_queue(segmenter::SegmentQueue& queue, std::vector<float> samples);

// Closes the queue: no more audio will arrive.
void close_queue(segmenter::SegmentQueue& queue);

}  // namespace audio::capture
