#pragma once

#include <sys/types.h>

#include <string>

namespace quorvel::test {

/// A private message bus (its own dbus-daemon on a socket in `folder`), so tests never reach the
/// machine's session or system bus. Its configuration names no service folders: nothing real is
/// ever started on it. Gone, its socket removed, once the object is.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    /// Empty when no bus could be started (no dbus-daemon installed).
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pidfd_ = -1;
};

}  // namespace quorvel::test
