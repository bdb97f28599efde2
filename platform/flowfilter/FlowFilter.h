#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// The seam between the filter daemon's verdict logic (the provider) and whatever delivers flows
/// to it: the NFQUEUE driver on a real kernel, a scripted driver in tests. No Linux header is
/// needed to use it.
namespace quorvel::flowfilter {

/// Unique per daemon run and never reused.
using FlowId = std::uint64_t;

enum class TrafficDirection { inbound, outbound, any };
/// `other` exists only in the test driver: flows that are not sockets.
enum class FlowKind { socket, other };

/// A remote host: numeric address text and port text.
struct HostEndpoint {
    std::string hostname;
    std::string port;
};

/// A process as the kernel recorded it when it made, connected or first sent on a socket.
struct RecordedProcess {
    std::uint32_t tgid = 0;
    std::uint32_t uid = 0;
    /// The executable's file at that moment: the kernel's number of its file system's device, its
    /// inode, and the mount it ran from (numbered in the process's own mount namespace).
    std::uint64_t exeDevice = 0;
    std::uint64_t exeInode = 0;
    std::int32_t exeMountId = 0;
    bool operator==(const RecordedProcess&) const = default;
};

/// What the kernel recorded of a socket: the process it is judged by, and how that one came to it.
struct RecordedSender {
    enum class How { creator, sender, accepted };
    RecordedProcess process;
    How how = How::sender;
};

/// Where a flow comes from, as the driver saw it. Opaque to the verdict logic: only the
/// `SourceResolver` interprets it.
struct FlowOrigin {
    /// An outgoing packet whose socket has no file behind it (kernel VPN, network file system).
    bool kernelOriginated = false;
    std::optional<std::uint32_t> uid;
    /// The socket that sent the packet, exactly as the kernel knows it (its cookie), when the driver
    /// knows it; and what the kernel recorded of the process behind that socket, when it did.
    std::optional<std::uint64_t> socketCookie;
    std::optional<RecordedSender> recorded;
    int ipProtocol = 0;  // IPPROTO_*
    std::string localAddress;
    std::uint16_t localPort = 0;
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    TrafficDirection initiator = TrafficDirection::outbound;
    /// Read only by fake resolvers in tests.
    std::uint64_t testKey = 0;
};

struct NewFlow {
    FlowId id = 0;
    FlowKind kind = FlowKind::socket;
    /// None when the remote end is not a host endpoint.
    std::optional<HostEndpoint> remoteEndpoint;
    FlowOrigin origin;
};

struct NewFlowVerdict {
    enum class Kind { allow, drop, filterData };
    Kind kind = Kind::allow;
    bool filterInbound = false;
    std::uint32_t peekInboundBytes = 0;
    bool filterOutbound = false;
    std::uint32_t peekOutboundBytes = 0;
};

struct DataVerdict {
    /// `passPeek`: let `passBytes` more bytes through without asking, then show `peekBytes`.
    enum class Kind { allow, drop, passPeek };
    Kind kind = Kind::allow;
    std::uint64_t passBytes = 0;
    std::uint64_t peekBytes = 0;
};

/// What the provider asks of the driver when the filter starts.
struct FilterSettings {
    bool catchAllFilterData = true;
    bool defaultAllow = true;
};

/// What of the policy a driver acts on by itself.
struct PolicyFacts {
    bool filtering = false;
    /// Private and link-local peers count as loopback.
    bool localAsLoopback = false;
    /// Bytes of traffic counted against the data limit that may still pass; negative for none.
    std::int64_t remainingQuotaBytes = -1;
};

/// Called once; none on success, else the error text.
using ErrorCompletion = std::function<void(std::optional<std::string> error)>;

/// The verdict logic, as the driver calls it. Flow callbacks may come from the driver's threads.
class FlowFilterProvider {
public:
    virtual ~FlowFilterProvider() = default;
    virtual void startFilter(ErrorCompletion done) = 0;
    virtual void stopFilter(int reason, std::function<void()> done) = 0;
    virtual NewFlowVerdict handleNewFlow(const NewFlow& flow) = 0;
    /// `offset` is the direction's payload stream offset of the chunk, `count` its length; `peek`
    /// holds at most the bytes the last verdict asked to see.
    virtual DataVerdict handleInboundData(FlowId id, std::int64_t offset, std::int64_t count,
                                          std::span<const std::uint8_t> peek) = 0;
    virtual DataVerdict handleOutboundData(FlowId id, std::int64_t offset, std::int64_t count,
                                           std::span<const std::uint8_t> peek) = 0;
    virtual DataVerdict handleInboundDataComplete(FlowId id) = 0;
    virtual DataVerdict handleOutboundDataComplete(FlowId id) = 0;
    /// A driver that counts the traffic against the data limit itself found it used up.
    virtual void handleDataLimitReached() {}
};

/// The driver, as the provider sees it.
class FlowFilterHost {
public:
    virtual ~FlowFilterHost() = default;
    /// Installs (or changes) the filter on the system.
    virtual void applySettings(const FilterSettings& settings, ErrorCompletion done) = 0;
    /// A new verdict for an admitted flow, applied to its next packet (`drop` also cuts a TCP
    /// connection at once). Thread-safe and never blocks.
    virtual void updateFlow(FlowId id, const DataVerdict& verdict, TrafficDirection direction) = 0;
    /// The policy changed: drops and verdicts the driver remembered under the old one no longer
    /// hold. `facts` are what a driver that judges in the kernel needs to know of it.
    virtual void policyChanged(const PolicyFacts& facts) { (void)facts; }
};

/// The executable behind a flow.
struct SourceExecutable {
    /// The path as `identity::executablePath` gives it, or "kernel_task" for a kernel-owned socket.
    std::string path;
    /// Whether the file at `path` in the daemon's own view is the file the process runs. A path
    /// read from /proc names a file in the process's own mount namespace, so only a verified one
    /// may earn a flow any allowance.
    bool verified = false;

    bool operator==(const SourceExecutable&) const = default;
};

/// Finds the executable behind a flow. May take milliseconds; called once per new flow.
class SourceResolver {
public:
    virtual ~SourceResolver() = default;
    /// None when no process holds the flow's socket.
    virtual std::optional<SourceExecutable> executable(const FlowOrigin& origin) = 0;
    /// Every executable the flow must be judged by: its sender's, or, where the sender is not
    /// known, those of all processes holding the socket (each must be allowed). Empty as above.
    virtual std::vector<SourceExecutable> executables(const FlowOrigin& origin) {
        auto found = executable(origin);
        if (!found) return {};
        return {std::move(*found)};
    }
};

}  // namespace quorvel::flowfilter
