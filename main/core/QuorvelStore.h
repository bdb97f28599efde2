#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/core/AppEntry.h"
#include "main/core/AppSettings.h"
#include "main/core/CoalescingEngine.h"
#include "main/core/NotificationCenter.h"
#include "main/core/OptionEnums.h"
#include "main/core/ScheduledActivation.h"
#include "main/core/SchedulerButtonState.h"
#include "main/core/StoreCollaborators.h"
#include "main/core/TrafficProfile.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"

namespace quorvel {

/// What the store is built from. Everything here must outlive the store.
struct StoreEnvironment {
    /// The application's one thread of state: every operation of the store runs on it, and
    /// announcements are posted one turn of it later.
    dispatch::Queue& main;
    /// Serial queue that encodes and writes the state file ("com.quorvel.store.save").
    dispatch::Queue& saveQueue;
    const LocalCalendar& calendar;
    NotificationCenter& notificationCenter;
    const files::FileSystem& fileSystem;
    files::FileWriter& fileWriter;
    /// The folder of "state.json" (normally $XDG_DATA_HOME/Quorvel); made private at start-up.
    std::string stateFolder;
    /// The grouping rules' folder; none when there is none.
    std::optional<std::string> resourceFolder;
    /// Applications listed from the first launch on when they are installed.
    std::vector<std::string> seedPaths = defaultSeedPaths();
    /// Where failures that nobody waits for are written (the journal, through stderr).
    std::function<void(const std::string&)> log = {};

    static std::vector<std::string> defaultSeedPaths();
};

/// The owner of every piece of persisted and shared state: settings, profiles, applications with
/// their counters, scheduled activations, the daily history, the filtering switch, the current
/// network, the quick preset and the live speeds. Engines and windows read its fields and change
/// them only through its operations. Main queue only; the file write runs on the save queue with
/// a copy of the values.
class QuorvelStore {
public:
    /// Creates the store: makes the state folder, loads "state.json", checks the calendar resets and
    /// lists the installed common applications; the save queue first removes the temporary files
    /// of saves that were killed. Neither announces nor saves (except once after the timeout
    /// migration).
    explicit QuorvelStore(StoreEnvironment environment);
    ~QuorvelStore();
    QuorvelStore(const QuorvelStore&) = delete;
    QuorvelStore& operator=(const QuorvelStore&) = delete;

    /// The collaborators among the engines, which are created after the store; until they are
    /// set, do-nothing stand-ins answer.
    void setNotifications(StoreNotifications* notifications);
    void setScheduler(StoreScheduler* scheduler);
    void setFirewall(StoreFirewall* firewall);

    // ---- State, saving and announcements -------------------------------------------------------

    /// Queues a write of the whole state file with the values as they are now.
    void save();
    /// Posts "QuorvelStateDidChange" / "QuorvelAppsDidUpdate" one main-queue turn later.
    void notifyStateChanged();
    void notifyAppsUpdated();
    /// At quit: drops applications whose files are gone (groups and entries without a file path
    /// stay) and saves.
    void cleanOnQuit();
    /// Waits until every save queued so far is on disk, however long the disk takes: for the end
    /// of the process, which must not lose the last save. Logs once that the save is slow when it
    /// takes longer than `slowAfter` seconds. Must not be called from the save queue.
    void waitForSaves(dispatch::Seconds slowAfter);

    /// The first profile of origin defaultProfile, else the first profile.
    const TrafficProfile& defaultProfile() const;
    /// The profile with `activeProfileID`, else the default profile.
    const TrafficProfile& activeProfile() const;
    const std::string& stateFilePath() const { return statePath_; }

    // ---- Traffic accounting and calendar resets ------------------------------------------------

    void beginTrafficTick();
    /// The application of a sampled process (cached: the grouping rules never change). A process
    /// whose executable could not be named (an empty path) belongs to the listed program whose
    /// file has its name, when there is one (the most recently active of several); a process name
    /// cut to the kernel's 15 characters matches a longer file name it begins. Otherwise it goes by
    /// its name. The result stays valid until the next call.
    const CoalescedAppInfo& resolveProcess(const std::string& executablePath, const std::string& processName);
    void recordTraffic(const std::string& executablePath, const std::string& processName, std::int64_t deltaInBytes,
                       std::int64_t deltaOutBytes, double intervalSeconds, bool isLoopback, bool blockedAttempt);
    void finishTrafficTick();
    void checkCalendarResets();
    void triggerQuotaLockdownFromExtension();
    void resetAppCounter(const std::string& appID);
    void resetAllUsageStatistics();
    /// The day key ("yyyy-MM-dd") of now.
    std::string todayYMD() const;
    /// The day key of the local day `offset` days after today (before it when negative), as the
    /// daily history files traffic under it.
    std::string dayKeyFromToday(int offset) const;

    // ---- Allow decisions, presets and the filtering switch -------------------------------------

    /// Without a profile: the live decision (presets and the active profile's lockdown apply).
    /// With one: that profile's list decision.
    bool isAppAllowed(const std::string& appID, const TrafficProfile* profile = nullptr) const;
    bool isLockdownActive() const;
    /// Whether the filter stops what the decisions block. While it does not (no service, not
    /// approved, or a program outside the installed bundle), a blocked decision is only what the
    /// policy would do: nothing is marked, counted or signalled as blocked.
    bool isFilterEnforcing() const { return firewall_->isEnforcing(); }
    void activatePreset(QuickPresetMode mode);
    /// "m:ss" until a timed preset ends; none without one.
    std::optional<std::string> presetRemainingText() const;
    void setFilteringEnabled(bool enabled, bool manualUserAction = true, bool rememberForNetwork = true);
    void toggleFiltering(bool manualUserAction = true, bool rememberForNetwork = true);
    void setAppAllowed(const std::string& appID, bool allowed, std::optional<Uuid> profileID = std::nullopt);
    void overrideLockdown();

    // ---- Profile resolution, network and schedule reactions ------------------------------------

    Uuid resolveActiveProfileID() const;
    void handleNetworkChange(const std::string& name, const std::string& typeDescription, const std::string& key,
                             bool isMetered);
    void applySchedulerState(const SchedulerButtonState& state, const std::optional<ScheduledActivation>& activeSlot);
    void setSessionSuspended(bool suspended);
    void updateSettings(const std::function<void(AppSettings&)>& change);
    /// Refuses an empty list (the store must always have a default profile).
    void updateProfiles(std::vector<TrafficProfile> newProfiles, ProfileSwitchMode switchMode);
    void selectManualProfile(Uuid id);
    bool selectProfileByName(const std::string& name);
    void updateSchedules(std::vector<ScheduledActivation> list, bool enabled);

    // ---- Presentation helpers ------------------------------------------------------------------

    std::vector<AppEntry> visibleApps(const std::string& searchQuery = "") const;
    std::int64_t totalTrafficBytes(CounterTimeframe timeframe) const;

    // ---- Fields: read by everyone on the main queue, changed only through the operations above --

    CoalescingEngine coalescing;
    AppSettings settings;
    std::vector<TrafficProfile> profiles;
    std::map<std::string, AppEntry> apps;
    std::vector<ScheduledActivation> schedules;
    std::map<std::string, std::int64_t> dailyHistory;
    std::int64_t blockedAttemptsTotal = 0;
    bool isFilteringEnabled = false;
    bool isSessionSuspended = false;
    std::string currentNetworkName = "Wi-Fi";
    std::string currentNetworkType = "WiFi";
    std::string currentNetworkKey = "default";
    bool isCurrentNetworkMetered = false;
    Uuid activeProfileID;
    std::optional<Uuid> schedulerOverrideProfileID;
    SchedulerButtonState schedulerState = SchedulerButtonState::hidden();
    std::int64_t totalDownloadBps = 0;
    std::int64_t totalUploadBps = 0;
    std::vector<double> downloadSpeedHistory = std::vector<double>(36, 0.0);
    std::vector<double> uploadSpeedHistory = std::vector<double>(36, 0.0);
    QuickPresetMode activePreset = QuickPresetMode::normal;
    std::optional<Date> presetExpiresAt;

private:
    class Saver;

    Date now() const { return env_.main.clock().now(); }
    void load();
    void seedInstalledCommonAppsIfNeeded();
    /// A fresh entry with no traffic for the application `info` names, first active at `date`.
    static AppEntry newEntry(const CoalescedAppInfo& info, Date date);
    /// Runs `work` on the main queue later, unless the store is gone by then.
    void onMainLater(dispatch::Seconds delay, std::function<void()> work);

    // Traffic accounting (QuorvelStoreTraffic.cpp)
    void checkProfileThresholds(std::size_t index);
    /// The listed program whose file the process name `name` names; none when there is none.
    const AppEntry* programNamed(const std::string& name) const;
    /// The day key of `date`, formatted once per second of time rather than once per record.
    const std::string& dayKeyOf(Date date);
    std::unordered_map<std::string, CoalescedAppInfo> resolvedProcesses_;
    CoalescedAppInfo pathlessProcess_;
    double dayKeySecond_ = -1;
    std::string dayKey_;

    // Presets (QuorvelStoreDecisions.cpp)
    void startPresetCountdownTimer();
    void presetCountdownTick();

    StoreEnvironment env_;
    std::string statePath_;
    std::shared_ptr<Saver> saver_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::unique_ptr<dispatch::Timer> presetTimer_;
    // Until the first network report, currentNetworkKey is a placeholder, not a network.
    bool networkReported_ = false;

    NullStoreNotifications nullNotifications_;
    NullStoreScheduler nullScheduler_;
    NullStoreFirewall nullFirewall_;
    StoreNotifications* notifications_ = &nullNotifications_;
    StoreScheduler* scheduler_ = &nullScheduler_;
    StoreFirewall* firewall_ = &nullFirewall_;
};

}  // namespace quorvel
