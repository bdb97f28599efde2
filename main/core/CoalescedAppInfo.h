#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// Identifiers of group applications begin with this. Bundle identifiers end in ".app" and every
/// other identifier is an executable path, so the three forms never overlap.
inline constexpr std::string_view kGroupIdentifierPrefix = "quorvel.group.";

/// The application an executable belongs to: an enclosing ".app" bundle, a named group of
/// executables, or the executable itself.
struct CoalescedAppInfo {
    /// The key of the application in the store and in every allow, block and loopback list.
    std::string id;
    std::string name;
    /// The bundle path, or the trimmed executable path.
    std::string path;
    bool isGroup = false;
    std::optional<std::string> iconPath;
    /// False: the application is never blocked.
    bool allowBlocking = true;
    /// True: the application is never listed.
    bool isHidden = false;

    bool operator==(const CoalescedAppInfo&) const = default;
};

}  // namespace quorvel
