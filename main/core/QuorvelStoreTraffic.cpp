#include "main/core/QuorvelStore.h"

#include <algorithm>
#include <cmath>

#include "main/core/ByteFormatter.h"
#include "main/core/Saturating.h"
#include "shared/PathComponents.h"

namespace quorvel {

namespace {

constexpr std::size_t kSpeedHistoryLength = 36;
// A sampling interval below this would inflate the rates of a tick that came early.
constexpr double kMinimumRateInterval = 0.5;
constexpr std::size_t kMaxResolvedProcesses = 4096;

void addTo(std::int64_t& counter, std::int64_t amount) { counter = saturating::add(counter, amount); }

void zeroByteCounters(AppEntry& entry) {
    entry.sessionBytes = entry.dayBytes = entry.monthBytes = 0;
    entry.loopbackSessionBytes = entry.loopbackDayBytes = entry.loopbackMonthBytes = 0;
}

void appendBounded(std::vector<double>& history, double value) {
    history.push_back(value);
    if (history.size() > kSpeedHistoryLength) history.erase(history.begin(), history.end() - kSpeedHistoryLength);
}

}  // namespace

void QuorvelStore::beginTrafficTick() {
    for (auto& [id, entry] : apps) {
        entry.currentDownloadBps = 0;
        entry.currentUploadBps = 0;
    }
}

void QuorvelStore::recordTraffic(const std::string& executablePath, const std::string& processName,
                                 std::int64_t deltaInBytes, std::int64_t deltaOutBytes, double intervalSeconds,
                                 bool isLoopback, bool blockedAttempt) {
    const CoalescedAppInfo& info = resolveProcess(executablePath, processName);
    const Date stamp = now();
    const std::int64_t in = std::max<std::int64_t>(deltaInBytes, 0);
    const std::int64_t out = std::max<std::int64_t>(deltaOutBytes, 0);
    const std::int64_t total = saturating::add(in, out);

    // The entry is stored before anything judges it, so an application that may never be blocked
    // is exempt from its very first record on.
    auto [it, inserted] = apps.try_emplace(info.id);
    const std::string& id = it->first;
    AppEntry& entry = it->second;
    if (inserted) {
        entry = newEntry(info, stamp);
    } else if (entry.name != info.name && !info.name.empty()) {
        // Entries named before names came from the file (a process name cut to 15 characters).
        entry.name = info.name;
    }
    if (total > 0 || blockedAttempt) entry.lastActivityDate = stamp;

    const double interval = std::isnan(intervalSeconds) ? kMinimumRateInterval
                                                        : std::max(intervalSeconds, kMinimumRateInterval);
    addTo(entry.currentDownloadBps, saturating::truncate(static_cast<double>(in) / interval));
    addTo(entry.currentUploadBps, saturating::truncate(static_cast<double>(out) / interval));

    const bool counting = isFilteringEnabled && !isSessionSuspended;
    if (!counting) return;

    if (isLoopback) {
        addTo(entry.loopbackSessionBytes, total);
        addTo(entry.loopbackDayBytes, total);
        addTo(entry.loopbackMonthBytes, total);
    } else {
        addTo(entry.sessionBytes, total);
        addTo(entry.dayBytes, total);
        addTo(entry.monthBytes, total);
        if (total >= 1) {
            addTo(dailyHistory[dayKeyOf(stamp)], total);
            const auto active = std::find_if(profiles.begin(), profiles.end(),
                                             [&](const TrafficProfile& p) { return p.id == activeProfileID; });
            if (active != profiles.end()) {
                addTo(active->usedBytes, total);
                checkProfileThresholds(static_cast<std::size_t>(active - profiles.begin()));
            }
        }
    }

    if (blockedAttempt && isFilterEnforcing() && !isAppAllowed(id)) {
        entry.lastBlockedAttemptDate = stamp;
        addTo(blockedAttemptsTotal, 1);
        notifications_->handleBlockedAttempt(id, entry.name);
    }
}

const CoalescedAppInfo& QuorvelStore::resolveProcess(const std::string& executablePath,
                                                     const std::string& processName) {
    if (executablePath.empty()) {
        // Not cached: which programs are listed changes.
        pathlessProcess_ = coalescing.resolve(executablePath, processName);
        const bool claimedByRule = pathlessProcess_.id != processName;
        if (const AppEntry* program = claimedByRule ? nullptr : programNamed(processName)) {
            pathlessProcess_ = CoalescedAppInfo{.id = program->id,
                                                .name = program->name,
                                                .path = program->path,
                                                .isGroup = program->isGroup,
                                                .iconPath = program->iconPath,
                                                .allowBlocking = program->allowBlocking,
                                                .isHidden = program->isHidden};
        }
        return pathlessProcess_;
    }
    std::string key;
    key.reserve(executablePath.size() + processName.size() + 1);
    key.append(executablePath).push_back('\0');
    key.append(processName);
    if (const auto found = resolvedProcesses_.find(key); found != resolvedProcesses_.end()) return found->second;
    // Processes come and go with new paths (updates, temporary helpers); a full table starts over.
    if (resolvedProcesses_.size() >= kMaxResolvedProcesses) resolvedProcesses_.clear();
    return resolvedProcesses_.emplace(std::move(key), coalescing.resolve(executablePath, processName)).first->second;
}

const AppEntry* QuorvelStore::programNamed(const std::string& name) const {
    // The kernel keeps 15 bytes of a process name.
    constexpr std::size_t kProcessNameBytes = 15;
    if (name.empty()) return nullptr;
    const AppEntry* best = nullptr;
    for (const auto& [id, entry] : apps) {
        if (!entry.hasFilePath()) continue;
        const std::string file = paths::lastComponent(entry.path);
        const bool named = file == name || (name.size() == kProcessNameBytes && file.starts_with(name));
        if (named && (!best || entry.lastActivityDate.secondsSinceReferenceDate >
                                   best->lastActivityDate.secondsSinceReferenceDate)) {
            best = &entry;
        }
    }
    return best;
}

const std::string& QuorvelStore::dayKeyOf(Date date) {
    const double second = std::floor(date.secondsSinceReferenceDate);
    if (second != dayKeySecond_) {
        dayKey_ = env_.calendar.dayKey(date);
        dayKeySecond_ = second;
    }
    return dayKey_;
}

void QuorvelStore::checkProfileThresholds(std::size_t index) {
    const TrafficProfile& p = profiles[index];
    if (!p.monitorTraffic) return;
    const std::int64_t limit = p.limitBytes();
    if (p.usedBytes >= limit && !p.lockdownActive) {
        profiles[index].lockdownActive = true;
        profiles[index].lockdownOverridden = false;
        const std::string name = p.name;
        notifications_->notifyDataThreshold(name, true, ByteFormatter::string(limit));
        notifyStateChanged();
        return;
    }
    const std::int64_t warning = p.warningBytes();
    if (p.usedBytes >= warning && !p.warningNotified && !p.lockdownActive) {
        profiles[index].warningNotified = true;
        const std::string name = p.name;
        notifications_->notifyDataThreshold(name, false, ByteFormatter::string(warning));
    }
}

void QuorvelStore::finishTrafficTick() {
    std::int64_t down = 0;
    std::int64_t up = 0;
    for (const auto& [id, entry] : apps) {
        down = saturating::add(down, entry.currentDownloadBps);
        up = saturating::add(up, entry.currentUploadBps);
    }
    totalDownloadBps = down;
    totalUploadBps = up;
    appendBounded(downloadSpeedHistory, static_cast<double>(down));
    appendBounded(uploadSpeedHistory, static_cast<double>(up));
    notifyAppsUpdated();
}

void QuorvelStore::triggerQuotaLockdownFromExtension() {
    const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const TrafficProfile& p) { return p.id == activeProfileID; });
    if (profile == profiles.end()) return;
    if (!profile->monitorTraffic || profile->lockdownOverridden) return;
    const std::int64_t limit = profile->limitBytes();
    // The filter has counted bytes the sampler has not seen yet.
    if (profile->usedBytes < limit) profile->usedBytes = limit;
    if (profile->lockdownActive) return;
    profile->lockdownActive = true;
    profile->lockdownOverridden = false;
    const std::string name = profile->name;
    notifications_->notifyDataThreshold(name, true, ByteFormatter::string(limit));
    save();
    notifyStateChanged();
}

void QuorvelStore::resetAppCounter(const std::string& appID) {
    if (const auto it = apps.find(appID); it != apps.end()) zeroByteCounters(it->second);
    save();
    notifyAppsUpdated();
}

void QuorvelStore::resetAllUsageStatistics() {
    for (auto& [id, entry] : apps) zeroByteCounters(entry);
    dailyHistory.clear();
    blockedAttemptsTotal = 0;
    downloadSpeedHistory.assign(kSpeedHistoryLength, 0.0);
    uploadSpeedHistory.assign(kSpeedHistoryLength, 0.0);
    const Date stamp = now();
    for (auto& profile : profiles) profile.renewUsage(stamp);
    save();
    notifyAppsUpdated();
    notifyStateChanged();
}

std::string QuorvelStore::todayYMD() const { return env_.calendar.dayKey(now()); }

std::string QuorvelStore::dayKeyFromToday(int offset) const {
    const LocalDateTime today = env_.calendar.components(now());
    // Noon of the wanted day: no daylight-saving change moves it into a neighbouring day.
    return env_.calendar.dayKey(env_.calendar.date(today.year, today.month, today.day + offset, 12));
}

}  // namespace quorvel
