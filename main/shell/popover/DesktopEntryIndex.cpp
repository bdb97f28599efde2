/*
 * Builds two lookup tables from desktop entries, one by full path and one by bare file name, and
 * answers icon queries from them. Both keep the first icon stored for a key, so the order of the
 * input files decides every conflict.
 */
#include "main/shell/popover/DesktopEntryIndex.h"

#include <optional>
#include <unordered_set>

#include "main/shell/popover/DesktopEntry.h"

namespace quorvel::shell {

namespace {

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isInSystemFolder(const std::string& path) { return path.starts_with("/usr/") || path.starts_with("/opt/"); }

}  // namespace

DesktopEntryIndex DesktopEntryIndex::build(const std::vector<File>& files, const Locate& locate) {
    DesktopEntryIndex index;
    std::unordered_set<std::string> seenIds;
    for (const auto& file : files) {
        // The id is claimed before the entry is checked, so even a hidden or unusable file shuts
        // out later ones with that id.
        if (!seenIds.insert(file.id).second) continue;
        const auto entry = DesktopEntry::parse(file.text);
        if (!entry || entry->hidden || entry->type != "Application" || entry->icon.empty()) continue;
        if (!entry->tryExec.empty() && locate(entry->tryExec).empty()) continue;
        const auto arguments = DesktopEntry::execArguments(entry->exec);
        const auto program = arguments ? DesktopEntry::program(*arguments) : std::nullopt;
        if (!program) continue;
        for (const auto& path : locate(*program)) {
            index.byPath_.emplace(path, entry->icon);
            if (isInSystemFolder(path)) index.byFileName_.emplace(fileNameOf(path), entry->icon);
        }
    }
    return index;
}

std::string DesktopEntryIndex::iconFor(const std::string& executablePath) const {
    if (const auto it = byPath_.find(executablePath); it != byPath_.end()) return it->second;
    // A query for /home/me/foo must not borrow the icon of /usr/bin/foo, while /usr/lib/foo/foo
    // may.
    if (!isInSystemFolder(executablePath)) return {};
    const auto it = byFileName_.find(fileNameOf(executablePath));
    return it == byFileName_.end() ? std::string() : it->second;
}

}  // namespace quorvel::shell
