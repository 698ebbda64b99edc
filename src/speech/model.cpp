#include "speech/model.hpp"

namespace main_model {

std::filesystem::path pick_model(const std::filesystem::path& models_dir) {
    return state::find_model(models_dir).value_or(models_dir / "ggml-base.bin");
}

}  // namespace main_model
