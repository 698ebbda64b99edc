#pragma once
// An owned file descriptor: closed when its holder ends, moved but never copied.

#include <unistd.h>

#include <utility>

namespace util {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor (its error unread) and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes the descriptor now, for a caller that must know whether the close failed (a
    // written file whose last data the close reports); 0 or -1 with errno set, as ::close.
    int close() {
        if (fd_ < 0) return 0;
        return ::close(release());
    }

private:
    int fd_ = -1;
};

}  // namespace util
