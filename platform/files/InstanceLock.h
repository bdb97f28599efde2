#pragma once

#include <optional>
#include <string>

namespace quorvel::files {

/// An exclusive advisory lock on a file, held until the object goes (or the process ends, which
/// the kernel notices even after a crash). One per user keeps two copies of a program from
/// writing the same state.
class InstanceLock {
public:
    /// Takes the lock on `path`, making the file (mode 0600) when it is missing; the folder must
    /// exist. None when another process holds it or the file cannot be opened; a symbolic link at
    /// `path` is refused.
    static std::optional<InstanceLock> take(const std::string& path);

    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorvel::files
