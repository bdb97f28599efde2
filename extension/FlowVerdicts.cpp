/*
 * Decides whether network flows pass, by combining the policy snapshot, the executables the
 * resolver finds and a table of admitted socket flows. A new flow is judged once per process
 * behind it; if admitted and trackable it enters the table, where its data chunks are charged to
 * the quota and judged again. After a policy change, `enforcePolicyOnActiveFlows` goes over the
 * table and pushes verdicts to the host. The flow table and the memory of reported sockets have
 * separate locks, which are not nested and are released before the host or the reports are called.
 */
#include "extension/FlowVerdicts.h"

#include <array>
#include <limits>

#include "shared/LocalHosts.h"
#include "shared/PathComponents.h"

namespace quorvel::extension {

using flowfilter::DataVerdict;
using flowfilter::FlowId;
using flowfilter::NewFlowVerdict;
using flowfilter::TrafficDirection;

namespace {

// The pseudo-path the resolver gives kernel-owned sockets; no user process can have it.
constexpr std::string_view kKernelTask = "kernel_task";
constexpr std::array<std::string_view, 5> kSystemProcessNames{"kernel_task", "mDNSResponder", "configd", "networkd",
                                                              "airportd"};
// Added to a chunk's own size when it passes; with a quota set the grant is a quarter as large, so
// less goes through on one verdict.
constexpr std::int64_t kPassWithoutLimit = 524288;
constexpr std::int64_t kPassWithLimit = 131072;

// Paths from /proc are already in this form; the general helpers handle the rest.
bool isCanonical(std::string_view path) {
    // Looks only for doubled and trailing slashes: "/usr/bin" qualifies, "/usr//bin" and
    // "/usr/bin/" do not. The size test lets "/" and the empty path through.
    return path.find("//") == std::string_view::npos && (path.size() <= 1 || path.back() != '/');
}

// "/usr/sbin/ntpd" gives "ntpd", and a name without a slash, such as "kernel_task", comes back
// whole. "/" needs its own case because the text after its slash is empty.
std::string lastComponent(std::string_view path) {
    if (!isCanonical(path)) return paths::lastComponent(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> enclosingBundle(std::string_view path) {
    if (!isCanonical(path)) return paths::outermostBundle(path);
    // The first ".app" that ends a component wins, so "/opt/A.app/lib/B.app/run" gives
    // "/opt/A.app". In "/opt/x.apple/run" the match is followed by "l", and the search moves on.
    for (std::size_t at = path.find(".app"); at != std::string_view::npos; at = path.find(".app", at + 1)) {
        const std::size_t end = at + 4;
        if (end == path.size() || path[end] == '/') return std::string(path.substr(0, end));
    }
    return std::nullopt;
}

// `folder` is given without a trailing slash.
bool inside(std::string_view path, std::string_view folder) {
    if (!isCanonical(path)) return paths::isInside(path, folder);
    // The slash test keeps "/usrlocal/x" out of "/usr". The size test asks for something after
    // that slash and also keeps the index in range; the folder itself is not inside.
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string withoutTrailingSlashes(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    // Tests before adding, because signed overflow is undefined behaviour.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

NewFlowVerdict allowNew() { return NewFlowVerdict{NewFlowVerdict::Kind::allow}; }
NewFlowVerdict dropNew() { return NewFlowVerdict{NewFlowVerdict::Kind::drop}; }
DataVerdict allowData() { return DataVerdict{DataVerdict::Kind::allow}; }
DataVerdict dropData() { return DataVerdict{DataVerdict::Kind::drop}; }

}  // namespace

FlowSource FlowSource::fromPath(std::optional<std::string> path, bool verified) {
    FlowSource source;
    source.verified = verified;
    // An empty path counts as none, so an `execPath` set here is never empty.
    if (path && path->empty()) path.reset();
    if (path) {
        source.procName = lastComponent(*path);
        source.enclosingApp = enclosingBundle(*path);
    }
    // Moved last: the name and the bundle above are read from the same string.
    source.execPath = std::move(path);
    return source;
}

FlowVerdictEngine::FlowVerdictEngine(FilterPolicyState& policy, flowfilter::FlowFilterHost& host,
                                     flowfilter::SourceResolver& resolver, FlowReports& reports, VerdictRules rules)
    : policy_(policy), host_(host), resolver_(resolver), reports_(reports), rules_(std::move(rules)) {
    // `inside` expects a slash right after the folder's last character, so with "/usr/" it would
    // match nothing ordinary. Trimming once here serves every later check.
    if (rules_.bundleFolder) rules_.bundleFolder = withoutTrailingSlashes(*rules_.bundleFolder);
    for (auto& folder : rules_.systemFolders) folder = withoutTrailingSlashes(folder);
}

bool FlowVerdictEngine::isSelf(std::string_view path) const {
    // The empty test matters: an empty folder is a prefix of everything, and `inside` would then
    // accept every absolute path as the filter's own.
    return rules_.bundleFolder && !rules_.bundleFolder->empty() && inside(path, *rules_.bundleFolder);
}

bool FlowVerdictEngine::isSystemProcess(const FlowSource& source) const {
    if (!source.execPath) return false;
    const std::string& path = *source.execPath;
    // The pseudo-path lies in no folder, so it has to be compared on its own.
    if (path == kKernelTask) return true;
    for (const auto& folder : rules_.systemFolders) {
        if (inside(path, folder)) return true;
    }
    return false;
}

// Requires `execPath` to be set; `judgeSource` checks that first. A match by bare name counts only
// for a system process, so "/home/u/configd" gains nothing from an entry "configd".
bool FlowVerdictEngine::isAlwaysAllowed(const FlowSource& source, const FilterPolicyState::Snapshot& snap) const {
    const PrefixMatcher& always = *snap.alwaysAllowedPrefixes;
    return always.startsWithAny(*source.execPath) ||
           (always.equalsAny(source.procName) && isSystemProcess(source));
}

bool FlowVerdictEngine::isLoopbackFlow(const flowfilter::NewFlow& flow, const FilterPolicyState::Snapshot& snap) {
    // Without a remote endpoint the peer is unknown, and the flow is left to the ordinary rules.
    if (flow.kind != flowfilter::FlowKind::socket || !flow.remoteEndpoint) return false;
    const std::string& host = flow.remoteEndpoint->hostname;
    return hosts::isLoopbackHost(host) || (snap.treatLocalAsLoopback && hosts::isLocalLANHost(host));
}

bool FlowVerdictEngine::isFlowAllowed(const FlowSource& source, const FilterPolicyState::Snapshot& snap) {
    if (!source.verified) return false;
    // Listing "/opt/A.app" therefore admits every verified executable inside that bundle, helpers
    // included.
    if (source.enclosingApp && snap.allowedPaths->contains(*source.enclosingApp)) return true;
    if (!source.execPath) return false;
    if (snap.allowedPaths->contains(*source.execPath)) return true;
    const PrefixMatcher& prefixes = *snap.allowedPrefixes;
    return prefixes.startsWithAny(*source.execPath) || prefixes.equalsAny(source.procName);
}

namespace {

// The socket of a flow and the kind of peer it sends to: the kernel holds a verdict for each.
std::optional<std::uint64_t> socketKey(const flowfilter::NewFlow& flow, bool loopback) {
    // Without a usable cookie there is no key, so each drop of such a flow is reported.
    if (!flow.origin.socketCookie || *flow.origin.socketCookie == 0) return std::nullopt;
    // The lowest bit holds the kind of peer: cookie 5 becomes 11 for loopback and 10 otherwise, so
    // a report for one kind does not silence the other.
    return *flow.origin.socketCookie << 1 | (loopback ? 1u : 0u);
}

}  // namespace

void FlowVerdictEngine::reportDrop(const flowfilter::NewFlow& flow, const FlowSource& source,
                                   const FilterPolicyState::Snapshot& snap) {
    if (!source.execPath) return reports_.notifyUnknownDropped(flow);
    if (const auto key = socketKey(flow, isLoopbackFlow(flow, snap))) {
        std::lock_guard guard(reportedLock_);
        if (reportedNewer_.contains(*key) || reportedOlder_.contains(*key)) return;
        // Each half takes 2048 keys. When the newer is full it becomes the older and the former
        // older half is discarded, so after a turnover at least the latest 2048 keys are still
        // known.
        if (reportedNewer_.size() >= kReportedSocketsKept / 2) {
            reportedOlder_.swap(reportedNewer_);
            reportedNewer_.clear();
        }
        reportedNewer_.insert(*key);
    }
    reports_.notifyBlocked(source);
}

void FlowVerdictEngine::forgetBlocked(const flowfilter::NewFlow& flow, const FilterPolicyState::Snapshot& snap) {
    const auto key = socketKey(flow, isLoopbackFlow(flow, snap));
    if (!key) return;
    std::lock_guard guard(reportedLock_);
    // The key may sit in either half, so both are cleared; the next drop of this socket is then
    // reported again.
    reportedNewer_.erase(*key);
    reportedOlder_.erase(*key);
}

NewFlowVerdict FlowVerdictEngine::handleNewFlow(const flowfilter::NewFlow& flow) {
    const auto snap = policy_.snapshot();
    // Returns before the resolver is asked, so no process lookup is made while filtering is off.
    if (!snap.enabled) return allowNew();
    const NewFlowVerdict verdict = judgeFlow(flow, snap);
    // Runs for `filterData` as well as `allow`: both let the socket through.
    if (verdict.kind != NewFlowVerdict::Kind::drop) forgetBlocked(flow, snap);
    return verdict;
}

NewFlowVerdict FlowVerdictEngine::judgeFlow(const flowfilter::NewFlow& flow, const FilterPolicyState::Snapshot& snap) {
    // The process the kernel recorded is the one whose path is reported; its user hears of it.
    const std::optional<std::uint32_t> uid =
        flow.origin.recorded ? std::optional(flow.origin.recorded->process.uid) : flow.origin.uid;
    auto found = resolver_.executables(flow.origin);
    const auto sourceOf = [uid](std::optional<std::string> path, bool verified) {
        FlowSource source = FlowSource::fromPath(std::move(path), verified);
        source.uid = uid;
        return std::make_shared<const FlowSource>(std::move(source));
    };
    // A socket several processes hold, none known as its sender, passes only when each may use it.
    for (std::size_t i = 1; i < found.size(); ++i) {
        // These further holders are judged untracked, so none leaves a table entry behind. The
        // first one refused has already been reported by `judgeSource`, and the loop ends there,
        // giving at most one report per flow.
        if (judgeSource(flow, sourceOf(std::move(found[i].path), found[i].verified), snap, false).kind ==
            NewFlowVerdict::Kind::drop) {
            return dropNew();
        }
    }
    // Nobody known sent it: it earns nothing from any rule.
    if (found.empty()) return judgeSource(flow, sourceOf(std::nullopt, false), snap, true);
    // The first holder is judged last because only this call may add the flow to the table; done
    // earlier, a refusal of another holder would leave an entry for a dropped flow.
    return judgeSource(flow, sourceOf(std::move(found.front().path), found.front().verified), snap, true);
}

NewFlowVerdict FlowVerdictEngine::judgeSource(const flowfilter::NewFlow& flow, std::shared_ptr<const FlowSource> source,
                                              const FilterPolicyState::Snapshot& snap, bool tracked) {
    // The order of the rules matters: the filter itself, system processes and always-allowed
    // programs pass before any lockdown is looked at. They are not tracked, so their data is not
    // charged to the quota.
    if (source->execPath && source->verified) {
        if (isSelf(*source->execPath)) return allowNew();
        if (isSystemProcess(*source)) {
            for (std::string_view name : kSystemProcessNames) {
                if (source->procName == name) return allowNew();
            }
        }
        if (isAlwaysAllowed(*source, snap)) return allowNew();
    }

    if (isLoopbackFlow(flow, snap)) {
        // Also ahead of the lockdown test: unblocked loopback traffic passes during one.
        if (!snap.blockLoopback) return allowNew();
        const auto& whitelist = *snap.loopbackWhitelistPaths;
        const bool whitelisted = (source->enclosingApp && whitelist.contains(*source->enclosingApp)) ||
                                 (source->execPath && whitelist.contains(*source->execPath));
        // A program not on this whitelist is not dropped yet; it falls through to the ordinary
        // lists below.
        if (whitelisted && source->verified) return allowNew();
    }

    if (snap.lockdown || snap.quotaLockdown || !isFlowAllowed(*source, snap)) {
        reportDrop(flow, *source, snap);
        return dropNew();
    }

    if (flow.kind != flowfilter::FlowKind::socket || !tracked) return allowNew();
    {
        std::lock_guard guard(flowsLock_);
        // Stored before the verdict is returned, so the first chunk finds its entry. An entry with
        // the same id is replaced and its counted offsets start again at 0.
        activeFlows_[flow.id] = TrackedFlow{flow.id, std::move(source)};
    }
    return NewFlowVerdict{NewFlowVerdict::Kind::filterData, true, 1, true, 1};
}

DataVerdict FlowVerdictEngine::evaluateDataChunk(FlowId flow, std::int64_t offset, std::int64_t count,
                                                 bool isInbound) {
    // The shared pointer keeps the source alive even if another thread erases the entry after the
    // lock is released.
    std::shared_ptr<const FlowSource> source;
    std::int64_t newBytes = 0;
    {
        std::lock_guard guard(flowsLock_);
        if (auto it = activeFlows_.find(flow); it != activeFlows_.end()) {
            source = it->second.source;
            std::int64_t& lastEnd = isInbound ? it->second.lastInboundEnd : it->second.lastOutboundEnd;
            const std::int64_t end = saturatingAdd(offset, count);
            if (lastEnd < end) {
                // Counts from the last known end, so bytes passed without a callback are charged
                // too. After a chunk at 0 of 1000 bytes, one at 132072 of 1 byte adds 132073 -
                // 1000 = 131073. A repeated chunk adds nothing.
                newBytes = end - lastEnd;
                lastEnd = end;
            }
        }
    }
    // Takes `flowsLock_` itself, so it must not be called while that lock is held. Erasing an id
    // that is already gone does nothing.
    const auto forget = [&] {
        std::lock_guard guard(flowsLock_);
        activeFlows_.erase(flow);
    };

    // `consumeQuota` returns true only for the chunk that reaches the limit, so one notice is
    // scheduled per lockdown. Other chunks are stopped by the snapshot below.
    if (newBytes > 0 && policy_.consumeQuota(newBytes)) {
        forget();
        reports_.scheduleQuotaNotice();
        return dropData();
    }

    // Taken after the quota is charged, so a lockdown another thread has just caused is already
    // visible.
    const auto snap = policy_.snapshot();
    if (!snap.enabled) {
        forget();
        return allowData();
    }
    // With no table entry there is no program to judge, and only the lockdowns decide.
    if (!source) return snap.lockdown || snap.quotaLockdown ? dropData() : allowData();

    if (!snap.lockdown && !snap.quotaLockdown && isFlowAllowed(*source, snap)) {
        const std::int64_t grain = snap.remainingQuotaBytes < 0 ? kPassWithoutLimit : kPassWithLimit;
        // The clamp keeps a negative count from turning into a huge unsigned number. A chunk of
        // 1000 bytes gets 132072 with a limit and 525288 without one.
        const std::uint64_t pass = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)) + grain;
        return DataVerdict{DataVerdict::Kind::passPeek, pass, 1};
    }
    forget();
    // A tracked flow always has a path: one without is never allowed.
    if (source->execPath) reports_.notifyBlocked(*source);
    return dropData();
}

DataVerdict FlowVerdictEngine::completeDirection(FlowId flow, bool isInbound) {
    std::shared_ptr<const FlowSource> source;
    {
        std::lock_guard guard(flowsLock_);
        if (auto it = activeFlows_.find(flow); it != activeFlows_.end()) {
            source = it->second.source;
            (isInbound ? it->second.inboundComplete : it->second.outboundComplete) = true;
            // The entry goes once both directions have ended; `source` was copied above and still
            // serves the verdict.
            if (it->second.inboundComplete && it->second.outboundComplete) activeFlows_.erase(it);
        }
    }
    const auto snap = policy_.snapshot();
    if (!snap.enabled) return allowData();
    if (snap.lockdown || snap.quotaLockdown) return dropData();
    // Unlike a refused chunk, a refusal here is not reported.
    if (source && !isFlowAllowed(*source, snap)) return dropData();
    return allowData();
}

void FlowVerdictEngine::enforcePolicyOnActiveFlows() {
    const auto snap = policy_.snapshot();
    // Ids are gathered under the lock and the host is called after it is released, so flow
    // callbacks on other threads need not wait for those calls.
    std::vector<FlowId> collected;
    {
        std::lock_guard guard(flowsLock_);
        if (!snap.enabled) {
            for (const auto& [id, tracked] : activeFlows_) collected.push_back(id);
            activeFlows_.clear();
        } else {
            for (auto it = activeFlows_.begin(); it != activeFlows_.end();) {
                if (snap.lockdown || snap.quotaLockdown || !isFlowAllowed(*it->second.source, snap)) {
                    collected.push_back(it->first);
                    // `erase` returns the next iterator; advancing the erased one would be
                    // undefined behaviour.
                    it = activeFlows_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    if (!snap.enabled) {
        // Nothing is blocked while filtering is off: a block after it is new.
        std::lock_guard guard(reportedLock_);
        reportedNewer_.clear();
        reportedOlder_.clear();
    }
    // One verdict fits all the ids: they are either every flow, to be let go, or only the refused
    // ones.
    const DataVerdict verdict = snap.enabled ? dropData() : allowData();
    for (FlowId id : collected) host_.updateFlow(id, verdict, TrafficDirection::any);
}

std::size_t FlowVerdictEngine::activeFlowCount() const {
    // The count holds only for this moment; other threads may add or remove flows once the lock is
    // released.
    std::lock_guard guard(flowsLock_);
    return activeFlows_.size();
}

bool FlowVerdictEngine::isTracked(FlowId flow) const {
    std::lock_guard guard(flowsLock_);
    return activeFlows_.contains(flow);
}

}  // namespace quorvel::extension
