#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "main/core/CoalescedAppInfo.h"
#include "platform/files/FileSystem.h"

namespace quorvel {

/// Maps executables to the applications the user thinks in, by the grouping rules of
/// "coalescing.plist", and holds the default allow list of "whitelist.plist". Both files are read
/// once, at construction; the rules never change afterwards. Not thread-safe: the owner calls it
/// from one queue.
class CoalescingEngine {
public:
    struct Rule {
        /// The rule's key in the file: an application bundle's file name ("Foo.app") or a group name.
        std::string name;
        bool isGroup = false;
        /// Path prefixes that select the rule; also compared with process names. Never empty strings.
        std::vector<std::string> prefixes;
        /// One case-insensitive "^" + prefix expression per prefix that compiles, in prefix order.
        std::vector<std::regex> regexes;
        std::optional<std::string> iconPath;
        bool allowBlocking = true;
        bool isHidden = false;
    };

    /// Loads the two property lists from `resourceFolder` (none: there is no resource folder).
    /// Missing or malformed files are not errors: the built-in allow list and no rules stand in.
    /// `fileSystem` must outlive the engine.
    CoalescingEngine(std::optional<std::string> resourceFolder, const files::FileSystem& fileSystem);

    /// The loaded rules, in the order the file lists them; the first rule that matches wins.
    const std::vector<Rule>& allRules() const { return rules_; }

    /// Application identifiers allowed by default.
    const std::set<std::string>& defaultWhitelist() const { return defaultWhitelist_; }

    /// The application `executablePath` belongs to. `processName`, when given and not empty, is
    /// also compared with the rules' prefixes, and names the application of an empty path that no
    /// rule claims; any other executable is named by its file name.
    CoalescedAppInfo resolve(std::string_view executablePath,
                             std::optional<std::string_view> processName = std::nullopt);

    /// The application an identifier names, as the lists show it: a group identifier
    /// ("quorvel.group." and a group name) is described by its rule, with the group's name and icon;
    /// any other identifier (a bundle or executable path) is resolved as a path.
    CoalescedAppInfo describe(std::string_view appID);

    /// The allow list used when "whitelist.plist" cannot be used, in its documented order.
    static const std::vector<std::string>& builtInWhitelist();

private:
    std::optional<std::size_t> matchingRule(const std::string& path, std::optional<std::string_view> processName) const;
    std::optional<std::size_t> memoisedMatchingRule(const std::string& path,
                                                    std::optional<std::string_view> processName);
    CoalescedAppInfo resolveByRule(const Rule& rule, const std::string& path) const;
    std::string displayName(const std::string& bundlePath) const;
    void loadWhitelist(const std::string& resourceFolder);
    void loadRules(const std::string& resourceFolder);

    const files::FileSystem& fileSystem_;
    std::vector<Rule> rules_;
    std::set<std::string> defaultWhitelist_;
    // Matching is a pure function of the trimmed path and the process name because the rules never
    // change; the traffic path asks for the same few hundred executables every second.
    std::unordered_map<std::string, std::optional<std::size_t>> matchMemo_;
};

/// The folder that holds the application's resources, for the running executable at
/// `executablePath` (absolute, as the kernel reports it): "share/quorvel" beside the bundle's
/// "bin" folder, else, for an executable inside the build tree, the source tree's "resources"
/// folder. None when neither exists.
std::optional<std::string> findResourceFolder(std::string_view executablePath, const files::FileSystem& fileSystem);

}  // namespace quorvel
