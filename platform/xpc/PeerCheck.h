#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// Who is at the other end of a filter socket, established from the kernel's view of the
/// connecting process and never from anything the peer sends.
namespace quorvel::xpc {

/// Refusal reason, or none when the peer is accepted.
using PeerCheck = std::function<std::optional<std::string>(int socketFd)>;

/// The filter daemon's test of the application. The peer must live in the checker's own user and
/// mount namespaces (elsewhere paths and users mean something else), and run the very file at
/// `executablePath` in the checker's view: not a file of the same name (a replaced or deleted one,
/// or one mounted at that path in a namespace of the peer's own).
struct ApplicationPeerRequirement {
    /// The exact executable of the installed application.
    std::string executablePath;
    /// Who may own that file and every folder above it (none of which may be writable by group
    /// or others): only they can have put it there.
    std::vector<uid_t> trustedOwners{0};
    /// Which users may connect; empty accepts any. The daemon's rule is `localUserRule`: anyone
    /// else could run the application's file with a library of their own injected.
    std::function<bool(uid_t)> acceptUid;
};

/// Checks the peer of `socketFd` by its credentials, a pidfd that pins the process while its
/// executable is read, and the executable's path and protections.
std::optional<std::string> checkApplicationPeer(int socketFd, const ApplicationPeerRequirement& requirement);
PeerCheck applicationPeerCheck(ApplicationPeerRequirement requirement);

/// Whether `path` is a regular file that, like every folder above it, is owned by one of
/// `trustedOwners` and not writable by group or others. The reason when not.
std::optional<std::string> checkProtectedPath(const std::string& path, const std::vector<uid_t>& trustedOwners);

/// The application's test of the daemon: the socket's peer runs as `uid` (root in production).
PeerCheck serverUidCheck(uid_t uid = 0);

}  // namespace quorvel::xpc
