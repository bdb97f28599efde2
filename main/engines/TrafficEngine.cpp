#include "main/engines/TrafficEngine.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "main/core/Saturating.h"

namespace quorvel::engines {

namespace {

constexpr dispatch::Seconds kFirstPoll = 0.5;
constexpr dispatch::Seconds kPollInterval = 1.0;
constexpr dispatch::Seconds kCalendarCheckInterval = 30.0;
constexpr dispatch::Seconds kMinimumInterval = 0.5;
constexpr std::size_t kSources = 2;

std::int64_t asCount(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, saturating::kMax));
}

std::int64_t growth(std::uint64_t now, std::uint64_t before) { return now > before ? asCount(now - before) : 0; }

}  // namespace

// Everything the poll queue owns. Only the poll queue touches it, except that the main queue's
// batch reads the store and firewall references.
struct TrafficEngine::State {
    explicit State(Dependencies d)
        : deps(d),
          lastPollTime(d.pollQueue.clock().monotonicNow()),
          lastResetCheck(d.pollQueue.clock().monotonicNow()) {}

    struct Identity {
        std::int32_t pid = 0;
        std::uint64_t startTime = 0;
        auto operator<=>(const Identity&) const = default;
    };
    /// One source's last figures of a process, and the tick they are from.
    struct Baseline {
        std::uint64_t in = 0, out = 0;
        long tick = 0;
    };
    struct Tracked {
        std::string path;
        std::array<std::optional<Baseline>, kSources> baselines;
        // Its traffic up to this tick is counted: no later delta may reach back before it.
        long countedThrough = 0;
        long lastListed = 0;
    };
    /// What this tick's sample says of one process.
    struct Seen {
        std::vector<std::pair<CounterSource, const ProcessCounters*>> counters;  // preferred first
        const ProcessConnections* connections = nullptr;
    };

    Dependencies deps;
    std::map<Identity, Tracked> tracked;
    // The tick of each source's latest reading: a source that also read the tick before lists a
    // process new to it because the process is new; after a gap, its figures hold traffic from
    // before, which only sets baselines (so does the very first sample after start).
    std::array<long, kSources> lastReading{-1, -1};
    long tickCount = 0;
    // Monotonic: a change of the wall clock must neither stall the calendar request nor distort rates.
    dispatch::Seconds lastPollTime;
    dispatch::Seconds lastResetCheck;

    void pollOnce(const std::shared_ptr<State>& self);
    std::vector<ProcessRecord> records(const TrafficSample& sample);
    void forgetEnded();
};

std::vector<TrafficEngine::ProcessRecord> TrafficEngine::State::records(const TrafficSample& sample) {
    std::map<Identity, Seen> seen;
    for (const auto& reading : sample.readings)
        for (const auto& process : reading.processes)
            seen[{process.pid, process.startTime}].counters.emplace_back(reading.source, &process);
    for (const auto& process : sample.connections) seen[{process.pid, process.startTime}].connections = &process;

    std::array<bool, kSources> continuous{};
    for (const auto& reading : sample.readings) {
        auto& last = lastReading[static_cast<std::size_t>(reading.source)];
        continuous[static_cast<std::size_t>(reading.source)] = last == tickCount - 1;
        last = tickCount;
    }

    std::vector<ProcessRecord> out;
    out.reserve(seen.size());
    for (const auto& [identity, what] : seen) {
        auto [it, isNew] = tracked.try_emplace(identity);
        Tracked& process = it->second;
        process.lastListed = tickCount;
        if (process.path.empty()) {
            for (const auto& [source, counters] : what.counters) {
                if (!counters->executablePath.empty()) {
                    process.path = counters->executablePath;
                    break;
                }
            }
            if (process.path.empty() && what.connections) process.path = what.connections->executablePath;
        }

        ProcessRecord record;
        record.pid = identity.pid;
        record.path = process.path;
        if (what.connections) record.sockInfo = what.connections->summary;
        if (what.counters.empty()) {
            // Connections alone are worth a record only for a program that can be named.
            if (process.path.empty()) continue;
            record.name = what.connections->name;
            out.push_back(std::move(record));
            continue;
        }
        const ProcessCounters* counted = nullptr;
        for (const auto& [source, counters] : what.counters) {
            const auto& baseline = process.baselines[static_cast<std::size_t>(source)];
            if (baseline && baseline->tick >= process.countedThrough) {
                record.dIn = growth(counters->bytesIn, baseline->in);
                record.dOut = growth(counters->bytesOut, baseline->out);
                counted = counters;
                break;
            }
        }
        for (const auto& [source, counters] : what.counters) {
            if (counted || !isNew) break;
            if (!continuous[static_cast<std::size_t>(source)]) continue;
            // New since the last tick: everything it moved is this tick's.
            record.dIn = asCount(counters->bytesIn);
            record.dOut = asCount(counters->bytesOut);
            counted = counters;
        }
        if (!counted) counted = what.counters.front().second;
        for (const auto& [source, counters] : what.counters)
            process.baselines[static_cast<std::size_t>(source)] = Baseline{counters->bytesIn, counters->bytesOut, tickCount};
        process.countedThrough = tickCount;
        record.name = counted->name;
        record.totalBytes = saturating::add(asCount(counted->bytesIn), asCount(counted->bytesOut));
        out.push_back(std::move(record));
    }
    return out;
}

// A process that ended and that no source has listed for a while is forgotten; a running one is
// kept however long it goes unlisted, so its figures continue when it is listed again.
void TrafficEngine::State::forgetEnded() {
    for (auto it = tracked.begin(); it != tracked.end();) {
        const auto& identity = it->first;
        const auto& process = it->second;
        const bool listed = process.lastListed == tickCount;
        const bool ended = !listed && tickCount - process.lastListed >= kEndedProcessTicks && [&] {
            const auto running = deps.running.startTime(identity.pid);
            return !running || (identity.startTime != 0 && *running != identity.startTime);
        }();
        it = ended ? tracked.erase(it) : std::next(it);
    }
}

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

    auto batch = records(deps.source.sample());
    if (tickCount % kPruneEveryTicks == 0) forgetEnded();

    const double interval = std::max(elapsed, kMinimumInterval);
    deps.mainQueue.async([weak, ownPID = deps.ownPID, batch = std::move(batch), interval] {
        if (const auto state = weak.lock())
            applyBatch(ownPID, batch, interval, state->deps.store, state->deps.firewall);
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
        const std::int64_t moved = saturating::add(record.dIn, record.dOut);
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
