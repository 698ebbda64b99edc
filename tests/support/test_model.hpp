#pragma once
// A weightless whisper.cpp model file for the engine's tests: the ggml header with the
// hyper-parameters of a real model size, the mel filter table and a vocabulary, and no tensors.
// whisper.cpp loads such a file as an empty model for testing: its tensors are allocated
// (so encoding costs what the model size costs) and decoding ends after the first step, with
// no meaningful text.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp.hpp"

namespace test_support {

enum class ModelSize { Tiny, Base, Small };

namespace detail {

struct ModelShape {
    std::int32_t state;
    std::int32_t heads;
    std::int32_t layers;
};

inline ModelShape model_shape(ModelSize size) {
    switch (size) {
        case ModelSize::Tiny: return {384, 6, 4};
        case ModelSize::Base: return {512, 8, 6};
        case ModelSize::Small: return {768, 12, 12};
    }
    throw std::invalid_argument("unknown model size");
}

// Slaney's mel scale, as the model's own feature extractor uses it.
inline double hz_to_mel(double hz) {
    constexpr double f_sp = 200.0 / 3.0;
    constexpr double min_log_hz = 1000.0;
    const double min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return hz < min_log_hz ? hz / f_sp : min_log_mel + std::log(hz / min_log_hz) / logstep;
}

inline double mel_to_hz(double mel) {
    constexpr double f_sp = 200.0 / 3.0;
    constexpr double min_log_hz = 1000.0;
    const double min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return mel < min_log_mel ? mel * f_sp : min_log_hz * std::exp(logstep * (mel - min_log_mel));
}

// The triangular, area-normalised mel filters for 16 kHz audio and a 400-point FFT
// (n_mel rows of n_fft = 201 weights), row after row.
inline std::vector<float> mel_filters(int n_mel, int n_fft) {
    constexpr double sample_rate = 16'000.0;
    std::vector<double> fft_hz(static_cast<std::size_t>(n_fft));
    for (int k = 0; k < n_fft; ++k) fft_hz[k] = k * (sample_rate / 2.0) / (n_fft - 1);
    const double top = hz_to_mel(sample_rate / 2.0);
    std::vector<double> points(static_cast<std::size_t>(n_mel + 2));
    for (int m = 0; m < n_mel + 2; ++m) points[m] = mel_to_hz(top * m / (n_mel + 1));
    std::vector<float> weights(static_cast<std::size_t>(n_mel) * n_fft, 0.0f);
    for (int m = 0; m < n_mel; ++m) {
        const double norm = 2.0 / (points[m + 2] - points[m]);
        for (int k = 0; k < n_fft; ++k) {
            const double lower = (fft_hz[k] - points[m]) / (points[m + 1] - points[m]);
            const double upper = (points[m + 2] - fft_hz[k]) / (points[m + 2] - points[m + 1]);
            const double w = std::max(0.0, std::min(lower, upper));
            weights[static_cast<std::size_t>(m) * n_fft + k] = static_cast<float>(w * norm);
        }
    }
    return weights;
}

inline void put_i32(std::ofstream& out, std::int32_t value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace detail

// Writes the weightless model of `size` (multilingual vocabulary size, 16-bit weights) to `path`.
// The vocabulary holds the 256 single-byte tokens, so that every prompt tokenizes; whisper.cpp
// adds the special tokens up to the model's vocabulary size itself.
inline std::filesystem::path write_weightless_model(const std::filesystem::path& path,
                                                    ModelSize size = ModelSize::Tiny) {
    constexpr std::uint32_t GGML_MAGIC = 0x67676d6c;  // "ggml"
    constexpr std::int32_t N_VOCAB = 51865;
    constexpr std::int32_t N_AUDIO_CTX = 1500;
    constexpr std::int32_t N_TEXT_CTX = 448;
    constexpr std::int32_t N_MELS = 80;
    constexpr std::int32_t N_FFT = 201;
    constexpr std::int32_t FTYPE_F16 = 1;
    const detail::ModelShape shape = detail::model_shape(size);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(&GGML_MAGIC), sizeof GGML_MAGIC);
    for (std::int32_t value : {N_VOCAB, N_AUDIO_CTX, shape.state, shape.heads, shape.layers, N_TEXT_CTX, shape.state,
                               shape.heads, shape.layers, N_MELS, FTYPE_F16}) {
        detail::put_i32(out, value);
    }
    detail::put_i32(out, N_MELS);
    detail::put_i32(out, N_FFT);
    const std::vector<float> filters = detail::mel_filters(N_MELS, N_FFT);
    out.write(reinterpret_cast<const char*>(filters.data()),
              static_cast<std::streamsize>(filters.size() * sizeof(float)));
    detail::put_i32(out, 256);
    for (int byte = 0; byte < 256; ++byte) {
        detail::put_i32(out, 1);
        out.put(static_cast<char>(byte));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

// The tiny weightless model "for-tests-ggml-tiny.bin", written once per test process into a
// folder of its own that is removed at exit.
inline const std::filesystem::path& tiny_test_model() {
    static const TempDir folder;
    static const std::filesystem::path path =
        write_weightless_model(folder / "for-tests-ggml-tiny.bin", ModelSize::Tiny);
    return path;
}

}  // namespace test_support
