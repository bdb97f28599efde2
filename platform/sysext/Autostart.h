#pragma once

#include <optional>
#include <string>

namespace quorvel::sysext {

/// The user's autostart folder of the XDG autostart convention: desktop entries in it are started
/// when the user logs in.
class AutostartFolder {
public:
    virtual ~AutostartFolder() = default;
    /// Replaces the entry `fileName` atomically, making the folder when it is missing. The error
    /// text on failure.
    virtual std::optional<std::string> write(const std::string& fileName, const std::string& content) = 0;
    /// Deletes the entry; the error text on failure (a missing entry included).
    virtual std::optional<std::string> remove(const std::string& fileName) = 0;
};

class RealAutostartFolder final : public AutostartFolder {
public:
    /// `folder` defaults to $XDG_CONFIG_HOME/autostart (~/.config/autostart).
    explicit RealAutostartFolder(std::optional<std::string> folder = std::nullopt);
    std::optional<std::string> write(const std::string& fileName, const std::string& content) override;
    std::optional<std::string> remove(const std::string& fileName) override;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

/// The running program's path with every link resolved, as the kernel knows it; empty when it
/// cannot be read.
std::string runningProgramPath();

}  // namespace quorvel::sysext
