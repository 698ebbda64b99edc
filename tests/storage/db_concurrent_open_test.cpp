// Several stores opening one file at the same moment, as several "--transcribe" runs on a
// new home do: every open succeeds and every one-time step runs exactly once.

#include <latch>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "util/paths.hpp"

using namespace store_test;
using ::testing::ElementsAre;

namespace {

// Each store has its own connection, as a separate process would; the stores start together.
std::vector<std::string> open_all_at_once(const std::filesystem::path& path, int stores) {
    std::vector<std::string> failures(stores);
    std::latch start(stores);
    std::vector<std::thread> threads;
    for (int i = 0; i < stores; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto db = storage::db::Db::open(path);
            if (!db) failures[i] = db.error().message();
        });
    }
    for (auto& thread : threads) thread.join();
    std::erase(failures, "");
    return failures;
}

const int STORES = 6;
const int ROUNDS = 25;

TEST(ConcurrentOpen, NewFileOpensEverywhereWithSeedsAndMarkersOnce) {
    for (int round = 0; round < ROUNDS; ++round) {
        test_support::TempDir dir;
        test_support::ScopedEnv home("HOME", dir.path().string());
        auto path = util::paths::store_in(dir.path());
        ASSERT_THAT(open_all_at_once(path, STORES), ElementsAre()) << "round " << round;
        auto connection = raw(path);
        EXPECT_THAT(texts(connection, "SELECT term FROM dictionary ORDER BY term"),
                    ElementsAre("Orlo", "Orlo Sayl", "Ostrel"))
            << "round " << round;
        EXPECT_THAT(texts(connection, "SELECT key || '=' || value FROM settings ORDER BY key"),
                    ElementsAre("dict_cleanup_v1=done", "dict_hits_bootstrap_v1=done", "seed_dict_v1=done",
                                "seed_dict_v2=done"))
            << "round " << round;
    }
}

TEST(ConcurrentOpen, StoreWithHistoryIsCleanedAndCountedOnce) {
    for (int round = 0; round < ROUNDS; ++round) {
        test_support::TempDir dir;
        test_support::ScopedEnv home("HOME", dir.path().string());
        auto path = util::paths::store_in(dir.path());
        ASSERT_NE(open_store(path), nullptr);
        // Two stored dictations with one correction each, a term spelled twice, and no
        // one-time step done yet: the clean-up and the hit counting both have work.
        exec(raw(path),
             "DELETE FROM dictionary; DELETE FROM settings;"
             "INSERT INTO entries (id, raw_content, is_error, created_at) VALUES "
             "('1', 'kubernetis kurdum', 0, '2026-01-01T10:00:00+03:00'),"
             "('2', 'dün kubırnetisi güncelledim', 0, '2026-01-02T10:00:00+03:00');"
             "INSERT INTO dictionary (id, term, sounds_like, created_at) VALUES "
             "('k1', 'Kubernetes', 'kubernetis', '2026-01-01T09:00:00+03:00'),"
             "('k2', ' kubernetes ', 'kubırnetis', '2026-01-01T09:30:00+03:00');");

        ASSERT_THAT(open_all_at_once(path, STORES), ElementsAre()) << "round " << round;
        EXPECT_THAT(texts(raw(path),
                          "SELECT term || '|' || sounds_like || '|' || COALESCE(hits, 'NULL') "
                          "FROM dictionary ORDER BY term"),
                    ElementsAre("Kubernetes|kubernetis, kubırnetis|2", "Orlo|orla, orlu|NULL",
                                "Orlo Sayl|orlo seyl, orla sayl, orlu sayıl, orlosayl, orlo sail|NULL",
                                "Ostrel|ostirel, östrel, ostrıl, ostral|NULL"))
            << "round " << round;
    }
}

}  // namespace
