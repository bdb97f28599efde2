#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::shell {

/// Which icon the desktop's application entries give an executable: built once from the entry
/// files, then asked by executable path. Plain rules; the folder scan and the file checks come in
/// through the arguments.
class DesktopEntryIndex {
public:
    struct File {
        /// The desktop file id: the path below its applications folder, '/' turned into '-'.
        std::string id;
        std::string text;
    };
    /// The absolute paths a program named in Exec or TryExec stands for (as found on PATH, and the
    /// file it finally links to); empty when no executable file by that name exists.
    using Locate = std::function<std::vector<std::string>(const std::string& program)>;

    DesktopEntryIndex() = default;

    /// `files` in the order of the data folders, most important first: the first file with an id
    /// decides for that id, so a Hidden entry in the user's folder hides the system's one. An
    /// entry counts when it is an application with an Icon whose TryExec (if any) and Exec
    /// program exist; NoDisplay entries count too (they are still installed programs).
    static DesktopEntryIndex build(const std::vector<File>& files, const Locate& locate);

    /// The Icon value (a theme name or an absolute file path) for `executablePath`, or empty.
    /// An exact path wins; a program under /usr or /opt may also match by its file name, since
    /// launchers there are often scripts that start the real binary from a library folder.
    std::string iconFor(const std::string& executablePath) const;

    std::size_t size() const { return byPath_.size(); }

private:
    std::unordered_map<std::string, std::string> byPath_;
    std::unordered_map<std::string, std::string> byFileName_;
};

}  // namespace quorvel::shell
