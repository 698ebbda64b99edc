// The reads a dictation makes on its way to the paste go through the store's read-only
// connection: while another program holds the file's write lock and a page write of the store
// waits for it (holding the main connection), they still answer, with the committed state.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "support/store_lock.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

using namespace store_test;
using namespace std::chrono_literals;

namespace {

TEST(DictationReads, AnswerWhileAPageWriteWaitsForAnotherProgramsWriteLock) {
    test_support::TempDir dir;
    test_support::ScopedEnv home("HOME", dir.path().string());
    const auto path = util::paths::store_in(dir.path());
    auto db = open_store(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->upsert_dict_word("Kubernetes", "kubernetis", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(db->add_snippet("imzam", "Saygılarımla"));
    ASSERT_TRUE(db->add_rule("Kısa", "Kısa yaz."));

    test_support::StoreLock lock(path);
    ASSERT_TRUE(lock.held()) << lock.output();

    // A page write: it holds the main connection while it waits out the busy time-out.
    std::atomic<bool> writing = false;
    std::atomic<bool> written = false;
    std::thread writer([&] {
        writing = true;
        auto added = db->add_snippet("adresim", "Ankara");
        written = true;
        EXPECT_FALSE(added) << "the write waits for the other program and then fails";
    });
    ASSERT_TRUE(test_support::wait_until([&] { return writing.load(); }, 60s));

    const auto pairs = db->dictionary_pairs();
    EXPECT_TRUE(std::ranges::any_of(
        pairs, [](const auto& pair) { return pair.spoken == "kubernetis" && pair.term == "Kubernetes"; }));
    EXPECT_NE(db->whisper_prompt(std::nullopt).find("Kubernetes"), std::string::npos);
    EXPECT_EQ(db->snippet_pairs(), (std::vector<std::pair<std::string, std::string>>{{"imzam", "Saygılarımla"}}));
    EXPECT_EQ(db->active_rule_instructions(), std::vector<std::string>{"Kısa yaz."});
    const auto guide = db->dictionary_guide();
    EXPECT_NE(std::ranges::find(guide, "Kubernetes"), guide.end());
    EXPECT_EQ(db->recent_stt_ratio(), 0.05);
    const auto correction = db->dictionary_correction("kubernetis kuruldu");
    EXPECT_EQ(correction.text, "Kubernetes kuruldu");
    EXPECT_EQ(correction.hits, std::vector<std::string>{"Kubernetes"});
    EXPECT_FALSE(written) << "every read above answered while the write still waited";

    writer.join();
    lock.release();
    EXPECT_TRUE(db->add_snippet("adresim", "Ankara"));
    EXPECT_EQ(db->snippet_pairs().size(), 2u) << "the read-only connection sees the later commit";
}

}  // namespace
