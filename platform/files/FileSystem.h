#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvel::files {

/// The reads that core code makes of the file system, behind an interface so tests can fake
/// which files exist.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    /// Whether something exists at `path` (following symbolic links). A failed query is "no".
    virtual bool exists(const std::string& path) const = 0;
    /// The whole content of a regular file, or none when it cannot be read or is larger than
    /// `maxBytes` (outside files are never read without a bound).
    virtual std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) const = 0;
};

/// The machine's real file system.
class RealFileSystem final : public FileSystem {
public:
    bool exists(const std::string& path) const override;
    std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) const override;
    static const RealFileSystem& shared();
};

}  // namespace quorvel::files
