#pragma once
// The canonical 44-byte header of a WAV, for tests that write inputs byte by byte
// (layouts and sizes a real encoder would not write).

#include <cstdint>
#include <string>

namespace test_support {

// The 44-byte header of a WAV file of any rate, channel count, encoding (1: integer PCM, 3: float)
// and sample size.
inline std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint16_t encoding, std::uint16_t bits,
                              std::uint32_t data_bytes) {
    std::string header;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const std::uint32_t frame_bytes = channels * bits / 8u;
    header += "RIFF";
    put(36 + data_bytes, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(encoding, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * frame_bytes, 4);
    put(frame_bytes, 2);
    put(bits, 2);
    header += "data";
    put(data_bytes, 4);
    return header;
}

inline std::string pcm_wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data_bytes) {
    return wav_header(rate, 1, 1, bits, data_bytes);
}

}  // namespace test_support
