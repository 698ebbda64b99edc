#pragma once
// The canonical 44-byte header of a mono PCM WAV, for tests that write inputs byte by byte
// (layouts and sizes a real encoder would not write).

#include <cstdint>
#include <string>

namespace test_support {

inline std::string pcm_wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data_bytes) {
    std::string header;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    header += "RIFF";
    put(36 + data_bytes, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // one channel
    put(rate, 4);
    put(rate * bits / 8, 4);
    put(bits / 8, 2);
    put(bits, 2);
    header += "data";
    put(data_bytes, 4);
    return header;
}

}  // namespace test_support
