/*
 * Creates folders, replaces files atomically, renames without overwriting and clears away
 * unfinished temporaries; an empty string means success, other text describes the failure. New
 * content goes to a temporary file beside the target, is synced and then renamed over it, so a
 * reader finds either the old content or the new. The writer and the cleanup build the temporary's
 * name with the same helper and must keep agreeing on its form.
 */
#include "platform/files/FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "shared/PathComponents.h"

namespace quorvel::files {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// "name" gives ".", "/name" gives "/" and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A write to "folder/name" goes through "folder/.name.XXXXXX", the X filled in by mkostemp.
constexpr std::string_view kTemporarySuffix = "XXXXXX";

std::string temporaryPrefix(const std::string& path) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about the inlined `"." + std::string&&`.
    std::string prefix = ".";
    prefix += paths::lastComponent(path);
    prefix += '.';
    return prefix;
}

bool isTemporaryOf(std::string_view name, std::string_view prefix) {
    // The exact length matters: ".a.b.Ab12Cd" also starts with the prefix ".a." but is a temporary
    // of "a.b", not of "a".
    if (name.size() != prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix)) return false;
    for (const char c : name.substr(prefix.size())) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take only part of the data, so the next call goes on from here.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string RealFileWriter::makeDirectory(const std::string& path, unsigned mode) {
    std::string built;
    for (const auto& part : paths::components(path)) {
        built = part == "/" ? std::string("/") : paths::appending(built, part);
        // EEXIST is accepted so that the call can be repeated; if a plain file holds the last
        // name, the S_ISDIR test below finds it.
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return failure("cannot create", built, errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return failure("cannot create", path, errno);
    if (!S_ISDIR(st.st_mode)) return "cannot create " + path + ": not a folder";
    // mkdir is subject to the umask and an existing folder keeps its old mode, so the last folder
    // is corrected here. Parents are left as they are.
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) return failure("cannot protect", path, errno);
    return {};
}

std::string RealFileWriter::writeAtomically(const std::string& path, const std::string& content, unsigned mode) {
    const std::string folder = folderOf(path);
    std::string temp = paths::appending(folder, temporaryPrefix(path).append(kTemporarySuffix));
    // Fills in the X characters inside temp itself, so temp names the real file from here on. It
    // lies in the target's folder because rename cannot cross file systems.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failure("cannot create a temporary file in", folder, errno);

    std::string error;
    // The mode is set before any content is written, and fchmod ignores the umask. The chain stops
    // at the first failure.
    if (::fchmod(fd, mode) != 0) error = failure("cannot set the mode of", temp, errno);
    else if (!writeAll(fd, content)) error = failure("cannot write", temp, errno);
    else if (::fsync(fd) != 0) error = failure("cannot sync", temp, errno);
    // Closes in either case, but keeps an earlier error as the one reported.
    if (::close(fd) != 0 && error.empty()) error = failure("cannot close", temp, errno);
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) error = failure("cannot replace", path, errno);
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return error;
    }
    // The rename is only durable once the folder's entry is on disk.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

std::string RealFileWriter::renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two codes can mean that the flag or the call is unsupported; any other, such as EEXIST
    // for a taken target, is final.
    if (errno != EINVAL && errno != ENOSYS) return failure("cannot rename", from, errno);
    // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) return failure("cannot rename", from, errno);
    ::unlink(from.c_str());
    return {};
}

// Must not run during a write to the same path, as a temporary still in use looks just like an
// abandoned one.
std::string RealFileWriter::removeLeftoverTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return failure("cannot list", folder, errno);
    // On success the stream owns dirFd, which closedir closes; until then it also serves fstatat
    // and unlinkat.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        const int error = errno;
        ::close(dirFd);
        return failure("cannot list", folder, error);
    }
    const std::string prefix = temporaryPrefix(path);
    std::string error;
    for (;;) {
        // readdir returns null both at the end and on error, and only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0 && error.empty()) error = failure("cannot list", folder, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        struct stat st;
        // Whatever else carries such a name (a folder, a link) is not one of ours.
        if (!isTemporaryOf(name, prefix) || ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        // A file that has vanished meanwhile counts as removed. Other failures do not end the
        // loop, and the first one is reported.
        if (::unlinkat(dirFd, entry->d_name, 0) != 0 && errno != ENOENT && error.empty()) {
            error = failure("cannot remove", paths::appending(folder, name), errno);
        }
    }
    ::closedir(dir);
    return error;
}

RealFileWriter& RealFileWriter::shared() {
    static RealFileWriter writer;
    return writer;
}

}  // namespace quorvel::files
