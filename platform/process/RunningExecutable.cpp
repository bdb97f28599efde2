/*
 * Names the file a process runs and checks that name by file identity. The /proc link supplies a
 * path, which is compared with the running file as seen from here; only when that fails is a
 * Flatpak deployment path built and tried, first system-wide, then under the process owner's home.
 * What the process itself can influence, its path and its sandbox info, only proposes candidates,
 * and a device and inode match is what sets `verified`.
 */
#include "platform/process/RunningExecutable.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "shared/ExecutableIdentity.h"

namespace quorvel::process {

namespace {

constexpr std::string_view kSandboxAppFolder = "/app/";
constexpr std::size_t kMaxFlatpakInfoBytes = 16384;

// Inode numbers are unique only within one file system, so the device must match too.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isFileAt(const std::string& path, const struct stat& running) {
    struct stat st {};
    // `stat` follows symbolic links, so a path that leads through links still matches the file it
    // ends at.
    return ::stat(path.c_str(), &st) == 0 && sameFile(st, running);
}

// Flatpak ids are reverse-DNS names; anything else cannot name a deployed folder.
bool isApplicationId(std::string_view id) {
    // With no leading dot and no slash allowed below, an id stays one folder name and cannot climb
    // out with "..".
    if (id.empty() || id.size() > 255 || id.front() == '.') return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The "name" key of the [Application] group of the sandbox's /.flatpak-info.
std::optional<std::string> flatpakApplicationId(const std::string& procDir) {
    // The file lies in the process's own root, so it could be a FIFO; non-blocking mode keeps the
    // open from waiting for a writer.
    const int fd = ::open((procDir + "/root/.flatpak-info").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text(kMaxFlatpakInfoBytes, '\0');
    // A single bounded read: a group starting after the first 16384 bytes is not seen.
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    bool inApplication = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        // Skips the newline as well; on a last line without one, the clamp stops at the end of the
        // text.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.starts_with('[')) {
            inApplication = line == "[Application]";
        } else if (inApplication && line.starts_with("name=")) {
            const std::string_view id = line.substr(5);
            // The first name in the group decides: if it is malformed, the search ends with none.
            if (isApplicationId(id)) return std::string(id);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> homeOf(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    // A user without an entry is reported as success with a null `found`, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return std::nullopt;
    }
    // `pw_dir` points into the local buffer, so it is copied before returning.
    std::string home = found->pw_dir;
    if (home.empty() || home.front() != '/') return std::nullopt;
    return home;
}

// The host path of a sandboxed application's file, when the running file is the file there.
std::optional<std::string> flatpakHostPath(const std::string& procDir, const std::string& path,
                                           const struct stat& running) {
    if (!path.starts_with(kSandboxAppFolder)) return std::nullopt;
    const auto id = flatpakApplicationId(procDir);
    if (!id) return std::nullopt;
    // Path "/app/bin/tool" with id "org.example.Tool" gives
    // "/flatpak/app/org.example.Tool/current/active/files/bin/tool", to which each install root is
    // prefixed.
    const std::string inDeployment = "/flatpak/app/" + *id + "/current/active/files/" + path.substr(kSandboxAppFolder.size());
    if (std::string system = "/var/lib" + inDeployment; isFileAt(system, running)) return system;
    struct stat owner {};
    // The owner of the /proc folder tells whose home may hold a user install.
    if (::stat(procDir.c_str(), &owner) != 0) return std::nullopt;
    if (const auto home = homeOf(owner.st_uid)) {
        if (std::string user = *home + "/.local/share" + inDeployment; isFileAt(user, running)) return user;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RunningExecutable> runningExecutable(const std::string& procRoot, std::int32_t pid) {
    const std::string procDir = procRoot + "/" + std::to_string(pid);
    const std::string link = procDir + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // `readlink` cuts long targets silently and adds no terminator, so a completely filled buffer
    // is treated as cut off and refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    RunningExecutable result{identity::executablePath(std::string_view(target, static_cast<std::size_t>(n)))};
    if (result.path.empty()) return std::nullopt;

    // The magic link opens the file the process runs, whatever its path reads as.
    struct stat running {};
    // If the running file cannot be examined, the path is still returned, but unverified.
    if (::stat(link.c_str(), &running) != 0) return result;
    if (isFileAt(result.path, running)) {
        result.verified = true;
    } else if (auto host = flatpakHostPath(procDir, result.path, running)) {
        result = {std::move(*host), true};
    }
    return result;
}

}  // namespace quorvel::process
