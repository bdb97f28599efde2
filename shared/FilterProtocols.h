#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shared/FilterPolicy.h"

/// The whole contract between the application and the filter daemon: what each side may call on
/// the other over their one connection, and how each call is written on the wire.
namespace quorvel {

/// One process's traffic as the filter daemon counted it. Its name and path are numbers of entries
/// in the daemon's string table (see `TrafficStringTable`).
struct ProcessTrafficCounters {
    std::int32_t pid = 0;
    /// With the pid, the process's identity: clock ticks after boot, as /proc/PID/stat gives it.
    std::uint64_t startTime = 0;
    std::uint32_t name = 0;
    /// The entry is empty when the path is unknown.
    std::uint32_t executablePath = 0;
    /// Cumulative payload bytes since the daemon started; they never go down.
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    /// The process has ended; its figures may still rise while its last packets leave.
    bool exited = false;
    /// The addresses its open sockets connected to (entries of the string table, as numeric text).
    std::vector<std::uint32_t> peers;
    bool operator==(const ProcessTrafficCounters&) const = default;
};

/// What the caller of `trafficCounters` holds of the daemon's string table: its identifier (0 for
/// none) and how many entries.
struct TrafficCountersRequest {
    std::uint64_t table = 0;
    std::uint64_t known = 0;
    bool operator==(const TrafficCountersRequest&) const = default;
};

/// The answer to `trafficCounters`. Unavailable when the daemon does not count traffic; the caller
/// counts for itself then.
struct TrafficCountersReply {
    bool available = false;
    /// The string table the processes' numbers refer to, and its entries from `first` on.
    std::uint64_t table = 0;
    std::uint64_t first = 0;
    std::vector<std::string> strings;
    std::vector<ProcessTrafficCounters> processes;
    bool operator==(const TrafficCountersReply&) const = default;
};

/// Exported by the filter daemon, called by the application.
class QuorvelFilterXPCProtocol {
public:
    virtual ~QuorvelFilterXPCProtocol() = default;
    /// Replaces the filter's policy in one step; `reply` gets true once it is in force (before the
    /// admitted flows have been judged again).
    virtual void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) = 0;
    /// `reply` gets the filter's version line.
    virtual void ping(std::function<void(std::string)> reply) = 0;
    /// `reply` gets the traffic of the processes whose /proc entries the caller's user may read.
    virtual void trafficCounters(const TrafficCountersRequest& request,
                                 std::function<void(TrafficCountersReply)> reply) = 0;
};

/// Exported by the application, called by the filter daemon. Both calls are one-way.
class QuorvelFilterClientXPCProtocol {
public:
    virtual ~QuorvelFilterClientXPCProtocol() = default;
    /// A flow of this executable was dropped. `executablePath` is never empty; `processName` is
    /// its last component.
    virtual void didBlockApp(const std::string& executablePath, const std::string& processName) = 0;
    /// The bytes counted since the last policy reached its remaining quota.
    virtual void didHitDataLimit() = 0;
};

namespace protocol {

using Json = nlohmann::json;

/// The largest message either side may send (its JSON text, without the length in front of it);
/// a peer that announces a longer one is cut off before anything is read or kept for it. The
/// policy push is by far the largest message, so this is the policy's cap. The largest real state
/// is 20,000 applications, each allowed under its identifier and a separate executable path and
/// each on the loopback whitelist, with paths of 160 bytes in ten folders (four times a usual
/// path, as deep as Flatpak's deployment paths go), beside 1,000 allowed and 200 always-allowed
/// prefixes: its `updatePolicy` takes 10.4 MB, every '/' being written as "\/". The cap leaves
/// half as much again for longer paths or more of them.
inline constexpr std::uint32_t kMaxMessageBytes = 16u << 20;

inline constexpr std::string_view kUpdatePolicy = "updatePolicy";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kTrafficCounters = "trafficCounters";
inline constexpr std::string_view kDidBlockApp = "didBlockApp";
inline constexpr std::string_view kDidHitDataLimit = "didHitDataLimit";

/// The arguments object of `updatePolicy`.
Json encodePolicy(const FilterPolicy& policy);
/// Reads the arguments of `updatePolicy`: every key present with its exact type, lists of
/// strings only, no string with a NUL. Throws `json::DecodeError` otherwise, naming the call and
/// the key; unknown keys are ignored.
FilterPolicy decodePolicy(const Json& args);

/// The arguments object of `trafficCounters`.
Json encodeTrafficCountersRequest(const TrafficCountersRequest& request);
/// Reads the arguments of `trafficCounters`: none, or "table" and "known" counts. Throws
/// `json::DecodeError` otherwise.
TrafficCountersRequest decodeTrafficCountersRequest(const Json& args);

/// The result of `trafficCounters`. The processes travel as one text, a line per process with its
/// fields as decimal numbers separated by single spaces: the seven up to "exited" (0 or 1), then
/// its peers, if any. It comes every second with every process, and a text costs the reader a small
/// part of what a list of numbers does.
Json encodeTrafficCounters(const TrafficCountersReply& reply);
/// Reads a result of `trafficCounters`: "available" a Boolean and, when true, "table" and "first"
/// counts, "strings" a list of strings and "processes" a text of lines as written above (pid above
/// 0 and within 32 bits, string numbers within 32 bits, counts from 0). Throws `json::DecodeError`
/// otherwise.
TrafficCountersReply decodeTrafficCounters(const Json& result);

Json encodeDidBlockApp(const std::string& executablePath, const std::string& processName);

/// Sends the reply to a call; empty for a one-way call.
using Replier = std::function<void(Json result)>;

/// Calls the method `call` names on `service`. Throws `json::DecodeError` for an unknown call,
/// bad arguments, or a call that needs a reply arriving as one-way; its text says what was wrong
/// with which call.
void dispatchToService(QuorvelFilterXPCProtocol& service, std::string_view call, const Json& args, Replier reply);
/// The same for the application's side. A one-way call that arrives expecting a reply is refused.
void dispatchToClient(QuorvelFilterClientXPCProtocol& client, std::string_view call, const Json& args,
                      bool expectsReply);

}  // namespace protocol
}  // namespace quorvel
