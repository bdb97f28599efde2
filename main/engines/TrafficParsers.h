#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The text the traffic sampler reads each tick, turned into records. Pure functions: the sources
/// are outside input (process names are chosen by whoever starts a process), so nothing here trusts
/// the shape of a line.
namespace quorvel::engines {

/// One usable line of the per-process counter text: cumulative counters as the source printed them.
struct NettopSample {
    std::int32_t pid = 0;
    std::string processName;
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    bool operator==(const NettopSample&) const = default;
};

/// The open connections of one process as lsof listed them. Flags only ever go from false to true.
struct SocketSummary {
    bool hasLoopback = false;
    bool hasLocal = false;
    bool hasExternal = false;
    /// The external remote hosts.
    std::set<std::string> remoteIPs;
    bool operator==(const SocketSummary&) const = default;
};

/// A process cell "name.pid" (the name may hold dots itself). None unless the name is non-empty
/// and the pid above 0.
std::optional<std::pair<std::string, std::int32_t>> parseProcAndPID(std::string_view cell);

/// The samples of a counter text: a header line, then one line per process with the process cell
/// in field 0 (or field 1, after a time stamp) and the two counters after it. Lines that do not fit
/// are skipped.
std::vector<NettopSample> parseNettop(std::string_view text);

/// The socket summaries of `lsof -F pn` output, by process identifier.
std::map<std::int32_t, SocketSummary> parseLsof(std::string_view text);

/// The host part of an lsof connection's remote end ("[fe80::1]:443" gives "fe80::1").
std::string remoteHostOf(std::string_view remote);

/// Private and link-local address ranges, by their text prefix.
bool isLocalNetworkIP(std::string_view host);

}  // namespace quorvel::engines
