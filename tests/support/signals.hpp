#pragma once
// Signals for the audio tests: reproducible noise, the sample count of a resampling, and bitwise
// equality of two computations of the same samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace test_support {

inline std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& s : out) s = dist(rng);
    return out;
}

inline std::uint64_t expected_count(std::uint32_t rate, std::uint64_t n) {
    return static_cast<std::uint64_t>(std::round(16000.0 / rate * static_cast<double>(n)));
}

// Bitwise equality: two floats computed by different code paths must be the very same bits.
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

}  // namespace test_support
