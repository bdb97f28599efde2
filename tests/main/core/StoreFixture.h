#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/core/QuorvelStore.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::test {

/// The id of the profile the tests call "Home".
inline const Uuid kHome = *Uuid::parse("00000000-0000-0000-0000-0000000000A1");
/// A program the tests list.
inline const std::string kCurl = "/usr/bin/curl";

/// A file writer that counts writes and can be told to fail, around the real one.
class CountingFileWriter final : public files::FileWriter {
public:
    std::string makeDirectory(const std::string& path, unsigned mode) override {
        return files::RealFileWriter::shared().makeDirectory(path, mode);
    }
    std::string writeAtomically(const std::string& path, const std::string& content, unsigned mode) override {
        ++writes;
        if (failWrites) return "injected write failure";
        return files::RealFileWriter::shared().writeAtomically(path, content, mode);
    }
    std::string renameWithoutReplacing(const std::string& from, const std::string& to) override {
        if (failRenames) return "injected rename failure";
        return files::RealFileWriter::shared().renameWithoutReplacing(from, to);
    }
    std::string removeLeftoverTemporaries(const std::string& path) override {
        return files::RealFileWriter::shared().removeLeftoverTemporaries(path);
    }
    int writes = 0;
    bool failWrites = false;
    bool failRenames = false;
};

/// Records what the store asks of the engines.
struct RecordingCollaborators final : StoreNotifications, StoreScheduler, StoreFirewall {
    void handleBlockedAttempt(const std::string& appID, const std::string& appName) override {
        calls.push_back("blocked " + appID + " " + appName);
    }
    void notifyDataThreshold(const std::string& profileName, bool critical, const std::string& limitText) override {
        calls.push_back(std::string(critical ? "lockdown " : "warning ") + profileName + " " + limitText);
    }
    void notifyAutoSwitch(bool enabled, const std::string& networkName) override {
        calls.push_back(std::string("autoswitch ") + (enabled ? "on " : "off ") + networkName);
    }
    void notifyScheduledActivation(const std::string& profileName) override {
        calls.push_back("scheduled " + profileName);
    }
    void notifyPresetEnded(QuickPresetMode preset) override {
        calls.push_back("preset ended " + std::string(stringValue(preset)));
    }
    void evaluateNow() override {
        calls.push_back("evaluate");
        if (onEvaluate) onEvaluate();
    }
    bool isAuthorizedForPF() const override { return authorized; }
    bool isEnforcing() const override { return enforcing; }
    void promptAndInstallHelperIfNeeded() override { calls.push_back("prompt"); }

    std::vector<std::string> calls;
    bool authorized = false;
    /// A filter that stops what is blocked, unless a test says otherwise.
    bool enforcing = true;
    std::function<void()> onEvaluate;
};

/// A store on virtual time in a temporary state folder, in a pinned time zone with a daylight-saving
/// change (Europe/Berlin), with the engines recorded. `start()` creates the store; a test may first
/// write a state file or choose seed paths.
class StoreFixture : public ::testing::Test {
protected:
    StoreFixture() : time(Date{800000000.0}) {
        center.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { ++stateChanges; });
        center.observe(NotificationName::quorvelAppsDidUpdate, [this](const auto&) { ++appsUpdates; });
    }

    QuorvelStore& start() {
        store = std::make_unique<QuorvelStore>(environment(saveQueue, writer));
        store->setNotifications(&engines);
        store->setScheduler(&engines);
        store->setFirewall(&engines);
        return *store;
    }

    /// The fixture's surroundings for a store, with the save queue and the file writer given.
    StoreEnvironment environment(dispatch::Queue& saves, files::FileWriter& fileWriter) {
        return StoreEnvironment{.main = main,
                                .saveQueue = saves,
                                .calendar = calendar,
                                .notificationCenter = center,
                                .fileSystem = files::RealFileSystem::shared(),
                                .fileWriter = fileWriter,
                                .stateFolder = stateFolder(),
                                .resourceFolder = resourceFolder,
                                .seedPaths = seedPaths,
                                .log = [this](const std::string& m) { logLines.push_back(m); }};
    }

    /// Adds a profile "Work" that monitors traffic against `limitValue` `unit`, renews only by
    /// hand, and makes it active with filtering on.
    TrafficProfile& activateMonitoredProfile(double limitValue, DataLimitUnit unit) {
        TrafficProfile work;
        work.id = Uuid::random();
        work.name = "Work";
        work.monitorTraffic = true;
        work.limitValue = limitValue;
        work.limitUnit = unit;
        work.renewalPeriod = RenewalPeriod::manually;
        work.lastResetDate = time.now();
        store->profiles.push_back(work);
        store->activeProfileID = work.id;
        store->isFilteringEnabled = true;
        return store->profiles.back();
    }

    std::string stateFolder() const { return temp / "Quorvel"; }
    std::string statePath() const { return stateFolder() + "/state.json"; }
    void writeStateFile(const std::string& content) {
        files::RealFileWriter::shared().makeDirectory(stateFolder(), 0700);
        files::RealFileWriter::shared().writeAtomically(statePath(), content, 0600);
    }
    std::optional<std::string> stateFileText() const {
        return files::RealFileSystem::shared().readFile(statePath(), 1u << 30);
    }
    /// Runs every queued main and save item that is due, then resets the announcement counts.
    void settle() {
        time.drain();
        stateChanges = appsUpdates = 0;
        writer.writes = 0;
    }

    ScopedTimeZone zone{"Europe/Berlin"};
    TempFolder temp;
    VirtualTime time;
    ManualQueue& main = time.makeQueue();
    ManualQueue& saveQueue = time.makeQueue();
    LocalCalendar calendar{0};
    NotificationCenter center;
    CountingFileWriter writer;
    RecordingCollaborators engines;
    std::optional<std::string> resourceFolder;  // none: the built-in allow list, no rules
    std::vector<std::string> seedPaths;
    std::vector<std::string> logLines;
    int stateChanges = 0;
    int appsUpdates = 0;
    std::unique_ptr<QuorvelStore> store;
};

}  // namespace quorvel::test
