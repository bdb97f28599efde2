#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extension/FilterPolicyState.h"
#include "platform/dispatch/Queue.h"
#include "platform/flowfilter/FlowFilter.h"

namespace quorvel::extension {

/// Who is behind a flow, as the verdicts name it.
struct FlowSource {
    std::optional<std::string> execPath;
    /// Last component of the path; empty without one.
    std::string procName;
    /// The outermost ".app" folder the path lies in, if any.
    std::optional<std::string> enclosingApp;
    /// Whether the path names the file the process runs (`SourceExecutable::verified`). An
    /// unverified source earns nothing from any allow rule; it is still reported under its path.
    bool verified = false;
    /// The user the process ran as, when known: its blocked flows are reported to that user's
    /// applications (and root's) alone.
    std::optional<std::uint32_t> uid;

    static FlowSource fromPath(std::optional<std::string> path, bool verified = false);
};

/// A socket flow the filter admitted and keeps watching.
struct TrackedFlow {
    flowfilter::FlowId flow = 0;
    /// Shared so a decision can take it out of the table without copying strings under the lock.
    std::shared_ptr<const FlowSource> source;
    /// Highest stream end offset already counted against the quota, per direction.
    std::int64_t lastInboundEnd = 0;
    std::int64_t lastOutboundEnd = 0;
    bool inboundComplete = false;
    bool outboundComplete = false;
};

/// What the verdicts ask of the service around them.
class FlowReports {
public:
    virtual ~FlowReports() = default;
    /// A flow of this executable (`source` has a path) was dropped for not being allowed or for a
    /// lockdown.
    virtual void notifyBlocked(const FlowSource& source) = 0;
    /// A flow of a program nobody could find was dropped. No rule can allow such a program, so
    /// there is nothing to show the application; the journal notes it.
    virtual void notifyUnknownDropped(const flowfilter::NewFlow& flow) = 0;
    /// A chunk used the quota up: tell the application, then judge the admitted flows again.
    virtual void scheduleQuotaNotice() = 0;
};

/// Where this installation lives, for the rules that depend on it.
struct VerdictRules {
    /// The bundle folder the filter runs from: everything inside it may always reach the network.
    std::optional<std::string> bundleFolder;
    /// Folders only root can write to. A system process name counts only for an executable in one.
    std::vector<std::string> systemFolders{"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin"};
};

/// The decisions on every flow: new flows by the policy in a fixed order, the data of admitted
/// flows against the quota, the end of each direction, and the re-judging of admitted flows after
/// a policy change. Flow callbacks may come from several threads at once.
///
/// A socket the kernel names is reported when it becomes blocked, not each time it is judged
/// again: after a policy change its next packet comes back as a new flow, and one that was blocked
/// and still is was re-enforced, not newly attempted. The last `kReportedSocketsKept` blocked
/// sockets are remembered; one that was let go may be reported once more after a later change.
class FlowVerdictEngine {
public:
    FlowVerdictEngine(FilterPolicyState& policy, flowfilter::FlowFilterHost& host,
                      flowfilter::SourceResolver& resolver, FlowReports& reports, VerdictRules rules = {});

    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow);
    flowfilter::DataVerdict evaluateDataChunk(flowfilter::FlowId flow, std::int64_t offset, std::int64_t count,
                                              bool isInbound);
    flowfilter::DataVerdict completeDirection(flowfilter::FlowId flow, bool isInbound);
    /// Drops the admitted flows the current policy no longer allows, or lets every one go when
    /// filtering is off. Runs on the enforcement queue.
    void enforcePolicyOnActiveFlows();

    /// The allow lists alone; lock-downs play no part here.
    static bool isFlowAllowed(const FlowSource& source, const FilterPolicyState::Snapshot& snap);

    /// Blocked sockets remembered as reported: about one small hash entry each.
    static constexpr std::size_t kReportedSocketsKept = 4096;

    std::size_t activeFlowCount() const;
    bool isTracked(flowfilter::FlowId flow) const;

private:
    bool isSelf(std::string_view path) const;
    bool isSystemProcess(const FlowSource& source) const;
    bool isAlwaysAllowed(const FlowSource& source, const FilterPolicyState::Snapshot& snap) const;
    static bool isLoopbackFlow(const flowfilter::NewFlow& flow, const FilterPolicyState::Snapshot& snap);
    flowfilter::NewFlowVerdict judgeFlow(const flowfilter::NewFlow& flow, const FilterPolicyState::Snapshot& snap);
    /// Reports a new flow dropped, unless its socket was reported blocked already and has not
    /// been allowed since.
    void reportDrop(const flowfilter::NewFlow& flow, const FlowSource& source, const FilterPolicyState::Snapshot& snap);
    /// The socket of `flow` (per kind of peer, as the kernel judges it) is allowed again.
    void forgetBlocked(const flowfilter::NewFlow& flow, const FilterPolicyState::Snapshot& snap);
    /// The verdict for one process behind the flow; only a flow that is `tracked` is remembered.
    flowfilter::NewFlowVerdict judgeSource(const flowfilter::NewFlow& flow, std::shared_ptr<const FlowSource> source,
                                           const FilterPolicyState::Snapshot& snap, bool tracked);

    FilterPolicyState& policy_;
    flowfilter::FlowFilterHost& host_;
    flowfilter::SourceResolver& resolver_;
    FlowReports& reports_;
    VerdictRules rules_;

    mutable std::mutex flowsLock_;
    std::unordered_map<flowfilter::FlowId, TrackedFlow> activeFlows_;

    // Blocked sockets already reported, in two halves: when the newer is full the older is let
    // go, so the memory stays bounded without an order kept per entry.
    std::mutex reportedLock_;
    std::unordered_set<std::uint64_t> reportedNewer_;
    std::unordered_set<std::uint64_t> reportedOlder_;
};

}  // namespace quorvel::extension
