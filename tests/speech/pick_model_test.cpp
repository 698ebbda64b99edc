#include "speech/model.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp.hpp"

namespace {

using speech::model::pick_model;
using test_support::TempDir;

TEST(PickModel, TakesTheBestModelPresent) {
    TempDir models;
    test_support::write_file(models / "ggml-small.bin", "x");
    test_support::write_file(models / "ggml-medium.bin", "x");
    EXPECT_EQ(pick_model(models.path()), models / "ggml-medium.bin");

    test_support::write_file(models / "ggml-large-v3-turbo-q5_0.bin", "x");
    EXPECT_EQ(pick_model(models.path()), models / "ggml-large-v3-turbo-q5_0.bin");
}

TEST(PickModel, FollowsThePreferenceOrderOneByOne) {
    TempDir models;
    // Adding the names from worst to best makes each new one the choice.
    for (auto name = speech::model::MODEL_PREFERENCE.rbegin(); name != speech::model::MODEL_PREFERENCE.rend(); ++name) {
        test_support::write_file(models / *name, "x");
        EXPECT_EQ(pick_model(models.path()), models / *name) << *name;
    }
}

TEST(PickModel, FallsBackToTheBaseModelPath) {
    TempDir root;
    EXPECT_EQ(pick_model(root.path()), root / "ggml-base.bin");
    EXPECT_EQ(pick_model(root / "missing"), root / "missing" / "ggml-base.bin");
    test_support::write_file(root / "ggml-tiny.bin", "x");  // not a preferred name
    EXPECT_EQ(pick_model(root.path()), root / "ggml-base.bin");
}

TEST(PickModel, CountsARegularFileOrALinkToOneButNoFolderAndNoDanglingLink) {
    TempDir models;
    test_support::write_file(models / "ggml-small.bin", "x");
    // A folder of a preferred name is no model file.
    std::filesystem::create_directory(models / "ggml-medium.bin");
    // A link to nothing has no metadata once followed.
    std::filesystem::create_symlink(models / "nowhere.bin", models / "ggml-large-v3.bin");
    // A link to a folder is a folder once followed.
    std::filesystem::create_directory_symlink(models / "ggml-medium.bin", models / "ggml-large-v3-turbo.bin");
    EXPECT_EQ(pick_model(models.path()), models / "ggml-small.bin");
    EXPECT_EQ(speech::model::find_model(models.path()), models / "ggml-small.bin");
    std::filesystem::remove(models / "ggml-small.bin");
    EXPECT_EQ(speech::model::find_model(models.path()), std::nullopt);
    EXPECT_EQ(pick_model(models.path()), models / "ggml-base.bin");
    test_support::write_file(models / "ggml-small.bin", "x");

    // A link to an existing file counts.
    std::filesystem::create_symlink(models / "ggml-small.bin", models / "ggml-large-v3-q5_0.bin");
    EXPECT_EQ(pick_model(models.path()), models / "ggml-large-v3-q5_0.bin");
}

}  // namespace
