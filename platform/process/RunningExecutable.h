#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::process {

/// The executable a process runs, named by the identifier both programs share.
struct RunningExecutable {
    std::string path;
    /// Whether the file at `path`, in this program's own view of the file system, is the file the
    /// process runs. /proc/PID/exe reads as a path in the process's own mount namespace, where
    /// anyone can mount or bind any file at any path; a path that is not verified says nothing
    /// about what runs.
    bool verified = false;

    bool operator==(const RunningExecutable&) const = default;
};

/// What `procRoot`/PID/exe says, checked against the file it opens: the device and inode of the
/// running file must be those of the file at the identifier's path here. A process whose file was
/// replaced or deleted since it started (the kernel marks it " (deleted)") keeps its identifier
/// but is not verified.
///
/// A Flatpak application runs its files from /app/..., a bind mount of the deployed folder, so the
/// running file is the host's file: it is named by its stable host path
/// (/var/lib/flatpak/app/ID/current/active/files/..., or the same under the owner's
/// ~/.local/share/flatpak for a user install) when that path holds the same file. The application
/// id read from the sandbox's /.flatpak-info is only a hint; the file identity decides.
///
/// None when the process is gone, is a kernel thread, or is not ours to look at.
std::optional<RunningExecutable> runningExecutable(const std::string& procRoot, std::int32_t pid);

}  // namespace quorvel::process
