#pragma once
// A file descriptor closed on every path out of its scope.
#include <unistd.h>

namespace platform {

struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    ~UniqueFd() {
        if (fd >= 0)
            ::close(fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    // Hands the descriptor over to the caller, who closes it from now on.
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

} // namespace platform
