#pragma once

#include <string>

namespace quorvel::files {

/// The writes that core code makes, behind an interface so tests can make them fail.
/// Each operation returns an empty string on success, else a description of the failure.
class FileWriter {
public:
    virtual ~FileWriter() = default;

    /// Creates `path` and any missing parents; the last folder gets `mode` (also when it
    /// already existed, so a private folder stays private).
    virtual std::string makeDirectory(const std::string& path, unsigned mode) = 0;
    /// Replaces `path` with `content` so that a reader sees either the old or the new file, never
    /// a mix, and the new one survives a crash once this returns: a temporary file in the same
    /// folder, written and synced, renamed over `path`, then the folder synced. On failure the
    /// old file is untouched and the temporary file removed.
    virtual std::string writeAtomically(const std::string& path, const std::string& content, unsigned mode) = 0;
    /// Renames `from` to `to` unless `to` exists.
    virtual std::string renameWithoutReplacing(const std::string& from, const std::string& to) = 0;
    /// Removes the temporary files that writes to `path` left in its folder when their process
    /// died midway (they are never removed otherwise), and nothing else. Only call it while no
    /// write to `path` is under way.
    virtual std::string removeLeftoverTemporaries(const std::string& path) = 0;
};

/// The machine's real file system.
class RealFileWriter final : public FileWriter {
public:
    std::string makeDirectory(const std::string& path, unsigned mode) override;
    std::string writeAtomically(const std::string& path, const std::string& content, unsigned mode) override;
    std::string renameWithoutReplacing(const std::string& from, const std::string& to) override;
    std::string removeLeftoverTemporaries(const std::string& path) override;
    static RealFileWriter& shared();
};

}  // namespace quorvel::files
