#pragma once
// Which speech model file to load from the models folder.

#include <filesystem>

#include "state/speech_model.hpp"

namespace main_model {

using state::MODEL_PREFERENCE;

// The folder joined with the first preferred name that exists there (any entry whose metadata
// can be read, links followed); the folder joined with "ggml-base.bin" when none does.
std::filesystem::path pick_model(const std::filesystem::path& models_dir);

}  // namespace main_model
