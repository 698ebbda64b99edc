#pragma once
// Which speech model file to load from the models folder.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace speech::model {

// Model file names, best first: the larger and newer models transcribe Turkish better; the
// quantised variant of each comes first because it is smaller and as accurate.
inline constexpr std::array<std::string_view, 9> MODEL_PREFERENCE{
    "ggml-large-v3-turbo-q5_0.bin",
    "ggml-large-v3-turbo.bin",
    "ggml-large-v3-q5_0.bin",
    "ggml-large-v3.bin",
    "ggml-medium-q5_0.bin",
    "ggml-medium.bin",
    "ggml-small-q5_1.bin",
    "ggml-small.bin",
    "ggml-base.bin",
};

// The folder joined with the first preferred name that is a regular file there (links
// followed); none when no preferred name is.
std::optional<std::filesystem::path> find_model(const std::filesystem::path& models_dir);

// The folder joined with the first preferred name that is a regular file there; the folder
// joined with "ggml-base.bin" when none is.
std::filesystem::path pick_model(const std::filesystem::path& models_dir);

}  // namespace speech::model
