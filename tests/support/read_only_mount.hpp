#pragma once
// A folder made read-only the way a read-only disk is: an empty tmpfs mounted read-only on it,
// which refuses writes even to the superuser the tests may run as. Mounting needs root with
// CAP_SYS_ADMIN; where it is not possible, `mounted()` is false and `why()` says what mount answered.

#include <filesystem>
#include <string>

#include "support/run_program.hpp"

namespace test_support {

class ReadOnlyMount {
public:
    explicit ReadOnlyMount(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        auto mounted =
            run_program({"mount", "-t", "tmpfs", "-o", "ro,size=1m,mode=0700", "orlo-test-ro", folder_.string()});
        mounted_ = mounted.status == 0;
        if (!mounted_) why_ = "a read-only file system cannot be mounted here (mount needs root): " + mounted.err;
    }
    ~ReadOnlyMount() {
        if (mounted_) (void)run_program({"umount", "-l", folder_.string()});
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace test_support
