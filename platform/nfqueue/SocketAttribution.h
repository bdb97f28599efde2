#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/nfqueue/PacketHeaders.h"

namespace quorvel::nfqueue {

/// A process as the kernel saw it when it created, connected or sent on a socket.
struct AttributedProcess {
    std::uint32_t tgid = 0;
    std::uint32_t uid = 0;
    /// The executable's file at that moment: the kernel's number of its file system's device, its
    /// inode, and the mount it ran from (numbered in the process's own mount namespace).
    std::uint64_t exeDevice = 0;
    std::uint64_t exeInode = 0;
    std::int32_t exeMountId = 0;
};

/// Who created each socket and who first connected or sent on it, recorded by BPF programs on the
/// cgroup socket hooks at the moment they did, and read back by the socket's cookie. The programs
/// cover the processes in the given cgroup v2 folder and below; they never refuse an operation.
/// Detached when the object goes (also when the process dies). Thread-safe.
class SocketAttribution {
public:
    /// Loads the programs and attaches them to `cgroup`, a cgroup v2 folder. None when the build or
    /// the kernel cannot, with the reason in `error`.
    static std::unique_ptr<SocketAttribution> attach(const std::string& cgroup, std::string* error);
    /// Where this process sees the root of the cgroup v2 hierarchy (also on systems that mount it
    /// beside the v1 hierarchies); none when it is not mounted.
    static std::optional<std::string> cgroupRoot(const std::string& mountInfo = "/proc/self/mountinfo");
    ~SocketAttribution();
    SocketAttribution(const SocketAttribution&) = delete;
    SocketAttribution& operator=(const SocketAttribution&) = delete;

    /// The first process that connected or sent on the socket.
    std::optional<AttributedProcess> sender(std::uint64_t cookie) const;
    /// The process that created the socket.
    std::optional<AttributedProcess> creator(std::uint64_t cookie) const;
    /// The sender of the socket that last sent a datagram from the tuple's local port to its
    /// peer, for a datagram whose socket closed before it was judged.
    std::optional<AttributedProcess> datagramSender(const SocketTuple& tuple) const;

    /// The executable's path as the kernel named it, from the process's root, when the file
    /// first ran while attribution was on; none when not recorded (longer than the space for it).
    std::optional<std::string> recordedPath(const AttributedProcess& process) const;

    /// Lets the socket's packets pass on a connection marked allowed (see `allowedSocketsProgram`).
    void allow(std::uint64_t cookie);
    bool isAllowed(std::uint64_t cookie) const;
    /// A socket filter program that matches a packet of an allowed socket, an incoming packet, or
    /// one without a socket; for an iptables `bpf` match. Owned by this object.
    int allowedSocketsProgram() const;

private:
    struct Maps;
    explicit SocketAttribution(std::unique_ptr<Maps> maps);
    std::optional<AttributedProcess> lookup(int map, const void* key) const;

    std::unique_ptr<Maps> maps_;
};

}  // namespace quorvel::nfqueue
