/*
 * Holds a lock by keeping a file descriptor open: taking it never waits, and closing the
 * descriptor drops it.
 */
#include "platform/files/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvel::files {

std::optional<InstanceLock> InstanceLock::take(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    // A moved-from object holds -1, so just the final owner closes.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvel::files
