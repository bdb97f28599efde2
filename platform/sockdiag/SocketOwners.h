#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace quorvel::sockdiag {

/// Which process holds each of `inodes`, found by reading the socket links in /proc/PID/fd of
/// every process the caller may look into (its own user's, or all when privileged). Inodes no
/// readable process holds are left out. `procRoot` is the /proc mount (tests give a fake tree).
/// The processes in `likely` are looked into first: the scan ends as soon as every inode is found,
/// and new sockets mostly belong to processes that already had some.
std::map<std::uint32_t, std::int32_t> findSocketOwners(const std::string& procRoot,
                                                       const std::set<std::uint32_t>& inodes,
                                                       const std::set<std::int32_t>& likely = {});

/// The inode of a /proc/PID/fd link target "socket:[N]", or 0 for anything else.
std::uint32_t socketInodeOfLink(std::string_view target);

}  // namespace quorvel::sockdiag
