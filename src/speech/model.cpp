#include "speech/model.hpp"

#include <sys/stat.h>

namespace main_model {

std::filesystem::path pick_model(const std::filesystem::path& models_dir) {
    for (const std::string_view name : MODEL_PREFERENCE) {
        std::filesystem::path candidate = models_dir / name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0) return candidate;
    }
    return models_dir / "ggml-base.bin";
}

}  // namespace main_model
