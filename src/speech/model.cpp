#include "speech/model.hpp"

#include <sys/stat.h>

namespace speech::model {

std::optional<std::filesystem::path> find_model(const std::filesystem::path& models_dir) {
    for (const std::string_view name : MODEL_PREFERENCE) {
        std::filesystem::path candidate = models_dir / name;
        struct stat info {};
        // A folder or a device named like a model file is no model: only a regular file counts.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path pick_model(const std::filesystem::path& models_dir) {
    return find_model(models_dir).value_or(models_dir / "ggml-base.bin");
}

}  // namespace speech::model
