#pragma once

#include <string_view>

namespace quorvel::shell {

/// The product name with its trade-mark sign, as windows and alerts show it.
inline constexpr std::string_view kAppDisplayName = "Quorvel™";

/// What the build fixed: the running version, its build number, and the host of the update feed.
struct BuildInfo {
    static std::string_view shortVersion();
    static std::string_view buildNumber();
    /// A host name (optionally with a port), no scheme.
    static std::string_view updateHost();
};

}  // namespace quorvel::shell
