/*
 * Writes and deletes files in one folder chosen at construction, and finds the path of the running
 * executable. File names are appended to the folder as given. Failures come back as text, with
 * nullopt meaning success.
 */
#include "platform/sysext/Autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files/FileWriter.h"
#include "platform/files/XdgPaths.h"

namespace quorvel::sysext {

RealAutostartFolder::RealAutostartFolder(std::optional<std::string> folder)
    : folder_(folder ? std::move(*folder) : files::XdgPaths().configHome() + "/autostart") {}

std::optional<std::string> RealAutostartFolder::write(const std::string& fileName, const std::string& content) {
    auto& writer = files::RealFileWriter::shared();
    // The folder holds other programs' entries too: it is made when missing, never re-moded.
    std::error_code error;
    // The error_code overload answers false instead of throwing when the folder cannot be
    // examined, so that case also goes on to makeDirectory.
    if (!std::filesystem::is_directory(folder_, error)) {
        if (auto made = writer.makeDirectory(folder_, 0700); !made.empty()) return made;
    }
    if (auto written = writer.writeAtomically(folder_ + "/" + fileName, content, 0644); !written.empty()) {
        return written;
    }
    return std::nullopt;
}

std::optional<std::string> RealAutostartFolder::remove(const std::string& fileName) {
    const std::string path = folder_ + "/" + fileName;
    if (::unlink(path.c_str()) != 0) return "cannot remove " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

std::string runningProgramPath() {
    std::error_code error;
    // With the error_code overload a failed read does not throw; it ends as the empty string
    // below.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace quorvel::sysext
