#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace quorvel::sockdiag {

/// Which process holds each of `inodes`, found by reading the socket links in /proc/PID/fd of
/// every process the caller may look into (its own user's, or all when privileged). A socket held
/// by several processes goes to the lowest process identifier. Inodes no readable process holds
/// are left out. `procRoot` is the /proc mount (tests give a fake tree).
std::map<std::uint32_t, std::int32_t> findSocketOwners(const std::string& procRoot,
                                                       const std::set<std::uint32_t>& inodes);

/// The inode of a /proc/PID/fd link target "socket:[N]", or 0 for anything else.
std::uint32_t socketInodeOfLink(std::string_view target);

}  // namespace quorvel::sockdiag
