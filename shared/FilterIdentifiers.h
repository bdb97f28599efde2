#pragma once

#include <string_view>

/// Names both programs must spell identically: the filter's identifiers and where the installed
/// programs and the filter socket live.
namespace quorvel {

/// The filter service's identifier: its log subsystem and the provider named in its configuration.
inline constexpr std::string_view kQuorvelExtensionBundleID = "com.tarnwyk.Quorvel.FilterExtension";
/// The signing team, which prefixes the service name and the application group.
inline constexpr std::string_view kQuorvelTeamID = "Q4N7XB2LT8";
/// The name the filter listens under: the team, a full stop and the filter's identifier.
inline constexpr std::string_view kQuorvelXPCMachServiceName = "Q4N7XB2LT8.com.tarnwyk.Quorvel.FilterExtension";
/// The application's own identifier and its group.
inline constexpr std::string_view kQuorvelApplicationID = "com.tarnwyk.Quorvel";
inline constexpr std::string_view kQuorvelApplicationGroup = "Q4N7XB2LT8.com.tarnwyk.Quorvel";

/// The folder the filter socket is created in (the service's runtime directory).
inline constexpr std::string_view kQuorvelSocketFolder = "/run/quorvel";
/// The filter socket: the service name inside the socket folder.
inline constexpr std::string_view kQuorvelSocketPath = "/run/quorvel/Q4N7XB2LT8.com.tarnwyk.Quorvel.FilterExtension";

/// The installed bundle folder and the two programs inside it.
inline constexpr std::string_view kQuorvelBundleFolder = "/opt/Quorvel";
inline constexpr std::string_view kQuorvelApplicationExecutable = "/opt/Quorvel/bin/quorvel";
inline constexpr std::string_view kQuorvelFilterExecutable = "/opt/Quorvel/libexec/quorvel-filter";

/// The filter's configuration file, readable by the application without the filter running.
inline constexpr std::string_view kQuorvelFilterConfigurationPath = "/etc/quorvel/filter.json";

/// What the filter answers to a ping.
inline constexpr std::string_view kQuorvelPingReply = "QuorvelFilterExtension 2.0 OK";

}  // namespace quorvel
