#include "main/engines/TrafficEngine.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "shared/ExecutableIdentity.h"

namespace quorvel::engines {

namespace {

constexpr dispatch::Seconds kFirstPoll = 0.5;
constexpr dispatch::Seconds kPollInterval = 1.0;
constexpr dispatch::Seconds kCalendarCheckInterval = 30.0;
constexpr dispatch::Seconds kMinimumInterval = 0.5;
constexpr int kPruneEveryTicks = 15;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return sum;
}

// The last component of a file path ("/usr/bin/" gives "bin", "/" stays "/").
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path == "/") return std::string(path);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Everything the poll queue owns. Only the poll queue touches it, except that the main queue's
// batch reads the store and firewall references.
struct TrafficEngine::State {
    explicit State(Dependencies d)
        : deps(d),
          lastPollTime(d.pollQueue.clock().monotonicNow()),
          lastResetCheck(d.pollQueue.clock().monotonicNow()) {}

    Dependencies deps;
    std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> prevBytesByPID;
    // The first sample after start holds traffic from before Quorvel ran: it only sets baselines.
    // A process first seen after that did all of its counted traffic since the previous tick.
    bool baselineTaken = false;
    long tickCount = 0;
    // Monotonic: a change of the wall clock must neither stall the calendar request nor distort rates.
    dispatch::Seconds lastPollTime;
    dispatch::Seconds lastResetCheck;

    std::optional<std::vector<NettopSample>> sampleNettop() {
        const auto text = deps.nettop.read();
        if (!text) return std::nullopt;
        // One odd process name must not cost every process its accounting: odd bytes are replaced.
        return parseNettop(identity::validUtf8(*text));
    }

    std::map<std::int32_t, SocketSummary> sampleSockets() {
        const auto text = deps.lsof.read();
        return text ? parseLsof(identity::validUtf8(*text)) : std::map<std::int32_t, SocketSummary>{};
    }

    void pollOnce(const std::shared_ptr<State>& self);
};

void TrafficEngine::State::pollOnce(const std::shared_ptr<State>& self) {
    ++tickCount;
    const dispatch::Seconds now = deps.pollQueue.clock().monotonicNow();
    const dispatch::Seconds elapsed = now - lastPollTime;
    lastPollTime = now;

    const std::weak_ptr<State> weak = self;
    if (now - lastResetCheck >= kCalendarCheckInterval) {
        lastResetCheck = now;
        deps.mainQueue.async([weak] {
            if (const auto state = weak.lock()) state->deps.store.checkCalendarResets();
        });
    }

    const auto sampled = sampleNettop();
    const std::vector<NettopSample> samples = sampled.value_or(std::vector<NettopSample>{});
    const bool countFirstSightings = baselineTaken;
    if (sampled) baselineTaken = true;
    auto sockets = sampleSockets();
    const std::int32_t ownPID = deps.ownPID;

    std::vector<ProcessRecord> records;
    records.reserve(samples.size() + sockets.size());
    std::set<std::int32_t> seenPIDs;
    for (const auto& sample : samples) {
        seenPIDs.insert(sample.pid);
        const auto baseline = prevBytesByPID.find(sample.pid);
        std::int64_t dIn = 0, dOut = 0;
        // A process's totals only grow; lower ones are a new process under a reused pid.
        const bool newProcess = baseline == prevBytesByPID.end() || sample.bytesIn < baseline->second.first ||
                                sample.bytesOut < baseline->second.second;
        if (!newProcess) {
            dIn = sample.bytesIn - baseline->second.first;
            dOut = sample.bytesOut - baseline->second.second;
        } else if (countFirstSightings) {
            dIn = std::max<std::int64_t>(sample.bytesIn, 0);
            dOut = std::max<std::int64_t>(sample.bytesOut, 0);
        }
        prevBytesByPID.insert_or_assign(sample.pid, std::pair{sample.bytesIn, sample.bytesOut});
        ProcessRecord record;
        record.pid = sample.pid;
        record.path = deps.paths.resolveExecutablePath(sample.pid).value_or(sample.processName);
        record.name = sample.processName;
        record.dIn = dIn;
        record.dOut = dOut;
        record.totalBytes = saturatingAdd(sample.bytesIn, sample.bytesOut);
        if (const auto found = sockets.find(sample.pid); found != sockets.end()) record.sockInfo = found->second;
        records.push_back(std::move(record));
    }
    for (auto& [pid, summary] : sockets) {
        if (seenPIDs.contains(pid)) continue;
        auto path = deps.paths.resolveExecutablePath(pid);
        if (!path) continue;
        ProcessRecord record;
        record.pid = pid;
        record.name = lastPathComponent(*path);
        record.path = std::move(*path);
        record.sockInfo = std::move(summary);
        records.push_back(std::move(record));
    }

    // Not on a tick the source failed: every process would count its whole total again.
    if (tickCount % kPruneEveryTicks == 0 && sampled) {
        std::erase_if(prevBytesByPID, [&](const auto& entry) { return !seenPIDs.contains(entry.first); });
    }

    const double interval = std::max(elapsed, kMinimumInterval);
    deps.mainQueue.async([weak, ownPID, records = std::move(records), interval] {
        if (const auto state = weak.lock())
            applyBatch(ownPID, records, interval, state->deps.store, state->deps.firewall);
    });
}

TrafficEngine::TrafficEngine(Dependencies dependencies) : state_(std::make_shared<State>(dependencies)) {}

TrafficEngine::~TrafficEngine() { stop(); }

void TrafficEngine::start() {
    stop();
    const std::weak_ptr<State> weak = state_;
    auto& pollQueue = state_->deps.pollQueue;
    // Queued ahead of the timer's first deadline, so the first interval is measured from here.
    pollQueue.async([weak] {
        if (const auto state = weak.lock()) state->lastPollTime = state->deps.pollQueue.clock().monotonicNow();
    });
    timer_ = std::make_unique<dispatch::Timer>(pollQueue, kFirstPoll, kPollInterval, [weak] {
        if (const auto state = weak.lock()) state->pollOnce(state);
    });
}

void TrafficEngine::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void TrafficEngine::applyBatch(std::int32_t ownPID, const std::vector<ProcessRecord>& records, double interval,
                               TrafficStoreAccess& store, TrafficFirewallAccess& firewall) {
    std::set<std::int32_t> allowedPIDs{ownPID};
    std::set<std::int32_t> blockedPIDs;
    const auto settings = store.settings();
    const std::set<std::string> whitelist(settings.loopbackWhitelistAppIDs.begin(),
                                          settings.loopbackWhitelistAppIDs.end());

    store.beginTrafficTick();
    for (const auto& record : records) {
        const auto info = store.resolve(record.path, record.name);
        const auto& sock = record.sockInfo;
        const bool isLoopback = sock && !sock->hasExternal &&
                                (sock->hasLoopback || (sock->hasLocal && settings.treatLocalAsLoopback));
        const bool allowed = record.pid == ownPID || store.isAppAllowed(info.id);
        const bool whitelisted = whitelist.contains(info.id);
        const std::int64_t moved = saturatingAdd(record.dIn, record.dOut);
        if (allowed) {
            allowedPIDs.insert(record.pid);
        } else if (info.allowBlocking) {
            blockedPIDs.insert(record.pid);
        }
        const bool blockedAttempt =
            store.isFilteringEnabled() && !allowed && !store.isSessionSuspended() &&
            ((!isLoopback && moved > 0) || (sock && sock->hasExternal) ||
             (isLoopback && settings.blockLoopbackTraffic && !whitelisted && moved > 0));
        if (!blockedAttempt && moved <= 0 && !sock && record.totalBytes <= 0) continue;
        store.recordTraffic(record.path, record.name, record.dIn, record.dOut, interval, isLoopback, blockedAttempt);
    }
    store.finishTrafficTick();

    bool anyBlockable = false;
    bool anyAllowed = false;
    for (const auto& app : store.apps()) {
        if (app.isHidden || !app.allowBlocking) continue;
        anyBlockable = true;
        if (store.isAppAllowed(app.id)) {
            anyAllowed = true;
            break;
        }
    }
    firewall.syncState(blockedPIDs, allowedPIDs, anyBlockable && !anyAllowed);
}

}  // namespace quorvel::engines
