#pragma once
// A small file system for full-disk tests: a tmpfs of a few MiB mounted on a folder of the test
// and unmounted when the object goes. Mounting needs root with CAP_SYS_ADMIN; where it is not
// possible, `mounted()` is false and `why()` says what mount answered, for the test's skip.

#include <sys/statvfs.h>

#include <filesystem>
#include <string>

#include "support/run_program.hpp"

namespace test_support {

class SmallDisk {
public:
    SmallDisk(std::filesystem::path folder, std::string size) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        auto mounted = run_program(
            {"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "orlo-test-disk", folder_.string()});
        mounted_ = mounted.status == 0;
        if (!mounted_)
            why_ = "a small file system cannot be mounted here (mount needs root and CAP_SYS_ADMIN): " + mounted.err;
    }
    ~SmallDisk() {
        // A lazy unmount that fails leaves a mount inside the test's own temporary folder.
        if (mounted_) (void)run_program({"umount", "-l", folder_.string()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return folder_; }

    // Bytes an ordinary write may still take.
    unsigned long long available() const {
        struct statvfs info {};
        if (::statvfs(folder_.c_str(), &info) != 0) return 0;
        return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace test_support
