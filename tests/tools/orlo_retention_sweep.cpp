// Test-only: one audio sweep of the retention in a process of its own, so that a test can kill
// the sweep at any moment of its work.
//
//   orlo-retention-sweep DATA_DIR KEEP_DAYS MAX_MB
//
// Opens the store of DATA_DIR, sweeps its "audio" folder, prints
// "deleted=N rescued=M" and ends with status 0, or prints the error and ends with status 1.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/db.hpp"
#include "storage/retention.hpp"
#include "util/paths.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: orlo-retention-sweep DATA_DIR KEEP_DAYS MAX_MB\n", stderr);
        return 2;
    }
    const std::filesystem::path data = argv[1];
    auto db = storage::db::Db::open(util::paths::store_in(data));
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().message().c_str());
        return 1;
    }
    auto report = storage::retention::run(**db, data / "audio", std::stoull(argv[2]), std::stoull(argv[3]));
    if (!report) {
        std::fprintf(stderr, "%s\n", report.error().message().c_str());
        return 1;
    }
    std::printf("deleted=%llu rescued=%llu\n", static_cast<unsigned long long>(report->deleted),
                static_cast<unsigned long long>(report->rescued));
    std::fflush(stdout);
    // Ends at once: the test traces this process, under which no exit-time leak check can run.
    ::_exit(0);
}
