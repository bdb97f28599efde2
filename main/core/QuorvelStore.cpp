/*
 * Restores the store's state from its JSON file at start-up, keeps it consistent and writes it out
 * again. The main queue owns the live fields; a save copies them into a snapshot and hands it to a
 * helper on the serial save queue, so writing does not hold up the main queue. Construction has a
 * fixed order: defaults first, then the file's values over them, then calendar resets and seeding,
 * which both work on what was loaded. The profile in force is computed from an override, the
 * settings and the network name, with the default profile as the fallback.
 */
#include "main/core/QuorvelStore.h"

#include <cstdio>
#include <future>
#include <iostream>

#include "main/core/PersistedState.h"
#include "main/core/TextCompare.h"
#include "shared/PathComponents.h"

namespace quorvel {

namespace {

constexpr unsigned kPrivateFolderMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;
// Far above any real state (2,000 applications and years of history take about a megabyte);
// a larger file is not read into memory at all.
constexpr std::size_t kMaxStateFileBytes = 64u << 20;

void logToStderr(const std::string& message) { std::cerr << "quorvel: " << message << std::endl; }


}  // namespace

/// The save queue's side of the store: it writes snapshots and remembers whether an unreadable
/// file still has to be kept aside before the first write may replace it.
class QuorvelStore::Saver {
public:
    // Path and log function are copies because queued jobs share this object and may run after the
    // store is gone; the writer and the file system are references and must outlive those jobs.
    Saver(files::FileWriter& writer, const files::FileSystem& fileSystem, std::string path,
          std::function<void(const std::string&)> log)
        : writer_(writer), fileSystem_(fileSystem), path_(std::move(path)), log_(std::move(log)) {}

    // Called by load() on the main queue without a lock. That holds because no write is queued
    // yet, and removeLeftovers(), which may already be running, does not touch asidePath_.
    void keepAsideBeforeWriting(std::string asidePath) { asidePath_ = std::move(asidePath); }

    // Runs on the save queue, before any write: saves killed midway leave full-size temporary
    // files that nothing else would remove.
    void removeLeftovers() {
        // The writer reports failure as text, so an empty string means success.
        if (const std::string error = writer_.removeLeftoverTemporaries(path_); !error.empty()) {
            log_("cannot remove the temporary files of earlier saves: " + error);
        }
    }

    // Runs on the save queue.
    void write(const PersistedState& state) {
        // While the move fails asidePath_ stays set, so each later write tries the move again
        // before touching the file.
        if (!asidePath_.empty() && !moveUnreadableFileAside()) return;
        std::string text;
        try {
            text = state.encode();
        } catch (const std::exception& e) {
            log_("cannot encode the state: " + std::string(e.what()));
            return;
        }
        // A failed write is logged and not repeated; the next save carries the whole state anyway.
        if (const std::string error = writer_.writeAtomically(path_, text, kPrivateFileMode); !error.empty()) {
            log_("cannot save the state: " + error);
        }
    }

private:
    // Nothing the user had is replaced by defaults: the unreadable file moves to a name of its
    // own first, and while it cannot be moved nothing is written over it.
    bool moveUnreadableFileAside() {
        // Gone meanwhile: nothing is left to keep, and refusing every save would lose the session.
        if (!fileSystem_.exists(path_)) {
            // Without this, the next write would find the good file just written and move it aside
            // as unreadable.
            asidePath_.clear();
            return true;
        }
        std::string error;
        for (int attempt = 1; attempt <= 100; ++attempt) {
            // The first try uses the plain name, the second appends "-2", the last "-100". Any
            // error leads to the next name, not just a name already taken, and only the last error
            // is logged.
            const std::string target = attempt == 1 ? asidePath_ : asidePath_ + "-" + std::to_string(attempt);
            error = writer_.renameWithoutReplacing(path_, target);
            if (error.empty()) {
                log_("the unreadable state file was kept as " + target);
                asidePath_.clear();
                return true;
            }
        }
        log_("not saving, the unreadable state file could not be kept aside: " + error);
        return false;
    }

    files::FileWriter& writer_;
    const files::FileSystem& fileSystem_;
    std::string path_;
    std::function<void(const std::string&)> log_;
    // Empty when nothing has to be kept aside; otherwise the first name to try, and a bar to
    // writing.
    std::string asidePath_;
};

std::vector<std::string> StoreEnvironment::defaultSeedPaths() {
    // Common applications of Linux desktops, listed from the first launch when installed.
    return {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox",     "/usr/lib/chromium/chromium",
            "/opt/google/chrome/chrome",        "/usr/lib/thunderbird/thunderbird", "/usr/lib/slack/slack",
            "/usr/bin/gnome-software"};
}

// The member coalescing is declared before env_ and so is initialised first; it must read the
// parameter before env_ moves from it.
QuorvelStore::QuorvelStore(StoreEnvironment environment)
    : coalescing(environment.resourceFolder, environment.fileSystem), env_(std::move(environment)) {
    // Must come before the first use and before the saver copies the function, since calling an
    // empty std::function throws.
    if (!env_.log) env_.log = logToStderr;
    statePath_ = paths::appending(env_.stateFolder, "state.json");
    if (const std::string error = env_.fileWriter.makeDirectory(env_.stateFolder, kPrivateFolderMode); !error.empty()) {
        env_.log(error);
    }
    saver_ = std::make_shared<Saver>(env_.fileWriter, env_.fileSystem, statePath_, env_.log);
    // Queued before load() can queue a save, so on the serial queue it precedes every write. It
    // captures the saver rather than the store.
    env_.saveQueue.async([saver = saver_] { saver->removeLeftovers(); });

    // load() returns early when the file is missing or unreadable, so a usable default profile has
    // to be in place before it.
    profiles = {TrafficProfile::makeDefault(coalescing.defaultWhitelist(), now())};
    activeProfileID = profiles.front().id;
    load();
    checkCalendarResets();
    seedInstalledCommonAppsIfNeeded();
}

QuorvelStore::~QuorvelStore() = default;

void QuorvelStore::setNotifications(StoreNotifications* n) { notifications_ = n ? n : &nullNotifications_; }
void QuorvelStore::setScheduler(StoreScheduler* s) { scheduler_ = s ? s : &nullScheduler_; }
void QuorvelStore::setFirewall(StoreFirewall* f) { firewall_ = f ? f : &nullFirewall_; }

void QuorvelStore::load() {
    // A state this version starts afresh holds this version's choices: the file it writes must
    // never be taken for an old one and migrated.
    settings.hasMigratedTimeoutDefaultV2 = true;
    if (!env_.fileSystem.exists(statePath_)) return;
    PersistedState state;
    try {
        const auto text = env_.fileSystem.readFile(statePath_, kMaxStateFileBytes);
        // Turned into a decode error so that an unreadable or oversized file takes the same path
        // as a malformed one.
        if (!text) throw json::DecodeError("cannot be read or is too large");
        state = PersistedState::decode(*text);
    } catch (const json::DecodeError& e) {
        const LocalDateTime t = env_.calendar.components(now());
        char stamp[32];
        // Date and time with padded fields, so 14:07:09 ends the stamp as 140709.
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        env_.log("the state file is unreadable and will be kept aside (" + std::string(e.what()) + ")");
        saver_->keepAsideBeforeWriting(statePath_ + ".unreadable-" + stamp);
        return;
    }

    // Reached only after the whole file has decoded, so a failure part-way leaves the defaults
    // untouched.
    settings = std::move(state.settings);
    bool migrated = false;
    if (!settings.hasMigratedTimeoutDefaultV2) {
        // Only index 0 becomes 2, and only once: with the flag set, a 0 chosen later is kept.
        if (settings.notificationTimeoutIndex == 0) settings.notificationTimeoutIndex = 2;
        settings.hasMigratedTimeoutDefaultV2 = true;
        migrated = true;
    }
    if (!state.profiles.empty()) profiles = std::move(state.profiles);
    const bool hasDefault = std::any_of(profiles.begin(), profiles.end(), [](const TrafficProfile& p) {
        return p.origin == ProfileOrigin::defaultProfile;
    });
    if (!hasDefault) {
        profiles.insert(profiles.begin(), TrafficProfile::makeDefault(coalescing.defaultWhitelist(), now()));
    }
    for (auto& entry : state.apps) {
        // The key is copied out first because the entry, its id included, is moved in the next
        // statement. If an id occurs twice, the later entry wins.
        std::string id = entry.id;
        apps.insert_or_assign(std::move(id), std::move(entry));
    }
    schedules = std::move(state.schedules);
    isFilteringEnabled = state.lastFilteringEnabled;
    dailyHistory = state.dailyHistory.value_or(std::map<std::string, std::int64_t>{});
    blockedAttemptsTotal = state.blockedAttemptsTotal.value_or(0);
    // Needs the loaded profiles and settings; the active id itself is not in the file.
    activeProfileID = resolveActiveProfileID();
    if (migrated) save();
}

void QuorvelStore::seedInstalledCommonAppsIfNeeded() {
    for (const auto& path : env_.seedPaths) {
        if (!env_.fileSystem.exists(path)) continue;
        const CoalescedAppInfo info = coalescing.resolve(path);
        // Skips an application already loaded, which keeps its counters, and a second seed path
        // that resolves to the same id.
        if (info.id.empty() || apps.count(info.id)) continue;
        apps.emplace(info.id, newEntry(info, now()));
    }
}

AppEntry QuorvelStore::newEntry(const CoalescedAppInfo& info, Date date) {
    return AppEntry{.id = info.id,
                    .name = info.name,
                    .path = info.path,
                    .isGroup = info.isGroup,
                    .iconPath = info.iconPath,
                    .allowBlocking = info.allowBlocking,
                    .isHidden = info.isHidden,
                    .manuallyAdded = false,
                    .lastActivityDate = date};
}

void QuorvelStore::save() {
    PersistedState state;
    state.settings = settings;
    state.profiles = profiles;
    state.apps.reserve(apps.size());
    // The map keys are not written; load() rebuilds them from entry.id, so each entry's id must
    // equal its key.
    for (const auto& [id, entry] : apps) state.apps.push_back(entry);
    state.schedules = schedules;
    state.lastFilteringEnabled = isFilteringEnabled;
    state.dailyHistory = dailyHistory;
    state.blockedAttemptsTotal = blockedAttemptsTotal;
    env_.saveQueue.async([saver = saver_, state = std::move(state)] { saver->write(state); });
}

void QuorvelStore::waitForSaves(dispatch::Seconds slowAfter) {
    // The save queue is serial, so this marker runs after every save queued before it. A promise
    // cannot be copied, hence the shared pointer. On the save queue itself the wait would block
    // the marker forever.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    env_.saveQueue.async([done] { done->set_value(); });
    // A negative limit counts as 0: one check, then the log line.
    if (future.wait_for(std::chrono::duration<double>(std::max(slowAfter, 0.0))) == std::future_status::ready) return;
    // A slow or network home folder: giving up here would lose every change since the last save
    // that landed, since the process ends right after.
    env_.log("saving the state is slow; waiting until it is written");
    future.wait();
}

void QuorvelStore::onMainLater(dispatch::Seconds delay, std::function<void()> work) {
    auto run = [alive = std::weak_ptr<int>(lifetime_), work = std::move(work)] {
        // lifetime_ dies with the store, so late work is dropped. The check covers the whole call
        // only if the store is also destroyed on the main queue.
        if (alive.lock()) work();
    };
    if (delay > 0) env_.main.asyncAfter(delay, std::move(run));
    else env_.main.async(std::move(run));
}

void QuorvelStore::notifyStateChanged() {
    // The delay lets the calling operation finish before observers read the fields. Calls are not
    // merged: switching filtering off during a preset posts twice.
    onMainLater(0, [this] { env_.notificationCenter.post(NotificationName::quorvelStateDidChange); });
}

void QuorvelStore::notifyAppsUpdated() {
    onMainLater(0, [this] { env_.notificationCenter.post(NotificationName::quorvelAppsDidUpdate); });
}

void QuorvelStore::cleanOnQuit() {
    for (auto it = apps.begin(); it != apps.end();) {
        const AppEntry& entry = it->second;
        const bool keep = entry.isGroup || !entry.hasFilePath() || env_.fileSystem.exists(entry.path);
        it = keep ? std::next(it) : apps.erase(it);
    }
    // This only queues the write; a process about to end must call waitForSaves() afterwards.
    save();
}

const TrafficProfile& QuorvelStore::defaultProfile() const {
    for (const auto& p : profiles) {
        if (p.origin == ProfileOrigin::defaultProfile) return p;
    }
    // Relies on profiles never being empty. The returned reference points into the vector and is
    // lost when the list changes.
    return profiles.front();
}

const TrafficProfile& QuorvelStore::activeProfile() const {
    for (const auto& p : profiles) {
        if (p.id == activeProfileID) return p;
    }
    return defaultProfile();
}

Uuid QuorvelStore::resolveActiveProfileID() const {
    const auto exists = [&](const Uuid& id) {
        return std::any_of(profiles.begin(), profiles.end(), [&](const TrafficProfile& p) { return p.id == id; });
    };
    // The scheduler's choice outranks the settings, but an id whose profile no longer exists is
    // passed over. The result is only returned; the caller has to store it in activeProfileID.
    if (schedulerOverrideProfileID && exists(*schedulerOverrideProfileID)) return *schedulerOverrideProfileID;
    switch (settings.profileSwitchMode) {
        case ProfileSwitchMode::none:
            break;
        case ProfileSwitchMode::automatic:
            for (const auto& p : profiles) {
                // With several matching names, the first profile in the list wins.
                if (text::equalIgnoringCase(p.name, currentNetworkName)) return p.id;
            }
            break;
        case ProfileSwitchMode::manual:
            if (settings.manualSelectedProfileID && exists(*settings.manualSelectedProfileID)) {
                return *settings.manualSelectedProfileID;
            }
            break;
    }
    return defaultProfile().id;
}

void QuorvelStore::checkCalendarResets() {
    // Read once so that all the comparisons below use the same moment, even across midnight.
    // Nothing here saves or announces the changes.
    const Date today = now();
    const std::string dayKey = env_.calendar.dayKey(today);
    if (dayKey != settings.lastDayResetYMD) {
        // An empty key means no day was recorded yet: the key is stored and the counters stay. Any
        // differing key clears them, so a clock set back a day does too.
        if (!settings.lastDayResetYMD.empty()) {
            for (auto& [id, entry] : apps) {
                entry.dayBytes = 0;
                entry.loopbackDayBytes = 0;
            }
        }
        settings.lastDayResetYMD = dayKey;
    }
    const std::string monthKey = env_.calendar.monthKey(today, settings.billStartDay);
    if (monthKey != settings.lastMonthResetYM) {
        if (!settings.lastMonthResetYM.empty()) {
            for (auto& [id, entry] : apps) {
                entry.monthBytes = 0;
                entry.loopbackMonthBytes = 0;
            }
        }
        settings.lastMonthResetYM = monthKey;
    }
    for (auto& profile : profiles) {
        bool renew = false;
        switch (profile.renewalPeriod) {
            case RenewalPeriod::manually: break;
            case RenewalPeriod::daily: renew = !env_.calendar.isSameDay(profile.lastResetDate, today); break;
            case RenewalPeriod::weekly: renew = !env_.calendar.isSameWeek(profile.lastResetDate, today); break;
            // The bill start day is not passed here, so a profile's monthly renewal does not
            // follow it, unlike the applications' month counters above.
            case RenewalPeriod::monthly: renew = !env_.calendar.isSameMonth(profile.lastResetDate, today); break;
        }
        if (renew) profile.renewUsage(today);
    }
}

}  // namespace quorvel
