/*
 * Checks that MUST unwraps a result that holds, with or without a value, and that it logs a failed
 * one with its place and expression before aborting.
 */
#include <gtest/gtest.h>

#include "logging/must.hpp"
#include "support/temp.hpp"

namespace {

util::Result<int> answer(bool ok) {
    if (!ok) return util::fail("dosya açılamadı: {}", "a.db");
    return 42;
}

util::Result<> done() { return {}; }

TEST(Must, YieldsTheValueOfAResultThatHolds) {
    EXPECT_EQ(MUST(answer(true)), 42);
    MUST(done());
}

TEST(MustDeathTest, LogsTheErrorWithItsPlaceAndAborts) {
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    // The statement runs in a child process whose standard error is searched for the pattern, so
    // the abort does not end this one.
    EXPECT_DEATH((void)MUST(answer(false)), R"(\[ERROR\] .*must_test\.cpp:[0-9]+: answer\(false\) failed: dosya)");
}

}  // namespace
