#include "platform/sockdiag/SocketOwners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace quorvel::sockdiag {

std::uint32_t socketInodeOfLink(std::string_view target) {
    constexpr std::string_view kPrefix = "socket:[";
    if (!target.starts_with(kPrefix) || !target.ends_with(']')) return 0;
    const std::string_view digits = target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1);
    std::uint32_t inode = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    return ec == std::errc{} && ptr == digits.data() + digits.size() ? inode : 0;
}

namespace {

bool isPid(const char* name, std::int32_t& pid) {
    const std::string_view text(name);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return !text.empty() && ec == std::errc{} && ptr == text.data() + text.size() && pid > 0;
}

}  // namespace

std::map<std::uint32_t, std::int32_t> findSocketOwners(const std::string& procRoot,
                                                       const std::set<std::uint32_t>& inodes,
                                                       const std::set<std::int32_t>& likely) {
    std::map<std::uint32_t, std::int32_t> owners;
    if (inodes.empty()) return owners;
    DIR* proc = ::opendir(procRoot.c_str());
    if (!proc) return owners;
    std::vector<std::int32_t> pids;
    while (const dirent* entry = ::readdir(proc)) {
        std::int32_t pid;
        if (isPid(entry->d_name, pid)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    std::stable_partition(pids.begin(), pids.end(), [&](std::int32_t pid) { return likely.contains(pid); });
    const int procFd = ::dirfd(proc);
    char target[64];
    for (const std::int32_t pid : pids) {
        const std::string fdPath = std::to_string(pid) + "/fd";
        const int fdDirFd = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDirFd < 0) continue;  // gone, or not ours to read
        DIR* fds = ::fdopendir(fdDirFd);
        if (!fds) {
            ::close(fdDirFd);
            continue;
        }
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            const ssize_t n = ::readlinkat(fdDirFd, entry->d_name, target, sizeof target);
            if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
            const std::uint32_t inode = socketInodeOfLink(std::string_view(target, static_cast<std::size_t>(n)));
            // A socket held by several processes goes to the first one looked into; lower pids
            // are looked into first within each group.
            if (inode && inodes.contains(inode)) owners.emplace(inode, pid);
        }
        ::closedir(fds);
        if (owners.size() == inodes.size()) break;
    }
    ::closedir(proc);
    return owners;
}

}  // namespace quorvel::sockdiag
