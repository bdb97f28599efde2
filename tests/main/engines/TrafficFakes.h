#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "main/engines/TrafficEngine.h"

namespace quorvel::engines::test {

/// Hands out one scripted sample per tick; an empty one (no counters, no connections) once the
/// script runs out.
class ScriptedSamples final : public TrafficSampleSource {
public:
    std::deque<TrafficSample> script;
    int reads = 0;
    TrafficSample sample() override {
        ++reads;
        if (script.empty()) return {};
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

/// Processes that run, by pid and start time.
class FakeRunning final : public RunningProcesses {
public:
    std::map<std::int32_t, std::uint64_t> running;
    std::optional<std::uint64_t> startTime(std::int32_t pid) override {
        const auto found = running.find(pid);
        return found == running.end() ? std::nullopt : std::optional(found->second);
    }
};

/// One process's counters: started at `start`, its executable unknown unless given.
inline ProcessCounters process(const std::string& name, std::int32_t pid, std::uint64_t in, std::uint64_t out,
                               std::uint64_t start = 1, const std::string& path = "") {
    return ProcessCounters{.pid = pid, .startTime = start, .name = name, .executablePath = path, .bytesIn = in, .bytesOut = out};
}

/// A sample with one source's counters (none when `processes` is none).
inline TrafficSample counted(std::optional<std::vector<ProcessCounters>> processes,
                             CounterSource source = CounterSource::own) {
    TrafficSample sample;
    if (processes) sample.readings.push_back(CounterReading{.source = source, .processes = std::move(*processes)});
    return sample;
}

struct RecordedTraffic {
    std::string path;
    std::string name;
    std::int64_t dIn = 0;
    std::int64_t dOut = 0;
    double interval = 0;
    bool isLoopback = false;
    bool blockedAttempt = false;
};

/// A store that answers from its fields and records every call in order.
class FakeStore final : public TrafficStoreAccess {
public:
    Settings storeSettings;
    bool filtering = true;
    bool suspended = false;
    std::vector<AppFlags> appList;
    std::set<std::string> allowedIDs;
    std::set<std::string> unblockableIDs;
    /// Identity by executable path, unless a test maps it; by default the path is the identifier.
    std::map<std::string, std::string> idByPath;

    std::vector<std::string> calls;  // "begin", "record", "finish", "calendar"
    std::vector<std::vector<RecordedTraffic>> ticks;
    int calendarChecks = 0;

    Settings settings() const override { return storeSettings; }
    bool isFilteringEnabled() const override { return filtering; }
    bool isSessionSuspended() const override { return suspended; }
    std::vector<AppFlags> apps() const override { return appList; }
    AppIdentity resolve(const std::string& executablePath, const std::string&) const override {
        const auto found = idByPath.find(executablePath);
        AppIdentity identity;
        identity.id = found == idByPath.end() ? executablePath : found->second;
        identity.allowBlocking = !unblockableIDs.contains(identity.id);
        return identity;
    }
    bool isAppAllowed(const std::string& appID) const override { return allowedIDs.contains(appID); }
    void beginTrafficTick() override {
        calls.push_back("begin");
        ticks.emplace_back();
    }
    void recordTraffic(const std::string& executablePath, const std::string& processName, std::int64_t deltaInBytes,
                       std::int64_t deltaOutBytes, double intervalSeconds, bool isLoopback,
                       bool blockedAttempt) override {
        calls.push_back("record");
        ticks.back().push_back(
            {executablePath, processName, deltaInBytes, deltaOutBytes, intervalSeconds, isLoopback, blockedAttempt});
    }
    void finishTrafficTick() override { calls.push_back("finish"); }
    void checkCalendarResets() override {
        calls.push_back("calendar");
        ++calendarChecks;
    }
};

struct SyncCall {
    std::set<std::int32_t> blockedPIDs;
    std::set<std::int32_t> allowedPIDs;
    bool zeroUserAppsAllowed = false;
};

class FakeFirewall final : public TrafficFirewallAccess {
public:
    std::vector<SyncCall> calls;
    void syncState(const std::set<std::int32_t>& blockedPIDs, const std::set<std::int32_t>& allowedPIDs,
                   bool zeroUserAppsAllowed) override {
        calls.push_back({blockedPIDs, allowedPIDs, zeroUserAppsAllowed});
    }
};

}  // namespace quorvel::engines::test
