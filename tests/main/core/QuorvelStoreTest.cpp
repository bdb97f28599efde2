/*
 * Checks how QuorvelStore loads its state at start, saves it and announces changes, using real
 * files in a test folder. Tests write a state file or leave it absent, start a store, run the
 * queued work by draining the fixture's clock, then compare the store's fields, the decoded file
 * and the counters. Nothing queued happens before that drain, which lets a test look at the moment
 * between a call and its effect. Two tests use a real serial queue instead, because they are about
 * blocking until a save is on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "main/core/PersistedState.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

unsigned modeOf(const std::string& path) {
    struct stat st;
    // The mask drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A path
    // that cannot be examined gives 0, which makes a missing file fail a comparison with 0600 or
    // 0700.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> keptAside(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 can match nowhere but at the start, so this is a prefix test.
        if (name.rfind("state.json.unreadable-", 0) == 0) names.push_back(name);
    }
    return names;
}

/// Saves to `path` in a child process that dies while writing, stopped by the file size limit,
/// as a save killed midway does.
void killSaveMidway(const std::string& path) {
    // The limit must be set in a child: it applies to the whole process, and exceeding it ends
    // that process. If the write returns after all, _exit leaves without running the test
    // program's exit handlers, and the signal check in the parent fails.
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_DUMPABLE, 0);  // no core file
        ::signal(SIGXFSZ, SIG_DFL);
        // The content is 65536 bytes, so the write passes the 4096 byte limit long before it is
        // complete. The default action of SIGXFSZ has to be in place, since an ignored signal
        // would turn the kill into an ordinary write error.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        files::RealFileWriter::shared().writeAtomically(path, std::string(1 << 16, 'x'), 0600);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed ASSERT returns from this helper and not from the calling test, which carries on
    // with the failure recorded.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Starts from a default profile and replaces its id, name and origin, so the store does not take
// it for the default one. The random id keeps two such profiles in one file apart.
TrafficProfile userProfile(const std::string& name) {
    TrafficProfile p = TrafficProfile::makeDefault({}, Date{700000000});
    p.id = Uuid::random();
    p.name = name;
    p.origin = ProfileOrigin::userCreated;
    return p;
}

PersistedState stateWith(std::vector<TrafficProfile> profiles) {
    PersistedState s;
    s.profiles = std::move(profiles);
    return s;
}

using StoreStartUp = StoreFixture;

TEST_F(StoreStartUp, FirstLaunchHasDefaultsSeedsInstalledAppsAndWritesNothing) {
    const std::string installed = temp / "firefox";
    std::ofstream(installed) << "x";
    // One path exists and the other does not, so a single app entry, keyed by its path, shows that
    // seeding skips what is not installed.
    seedPaths = {temp / "not-installed", installed};
    QuorvelStore& s = start();
    settle();

    ASSERT_EQ(s.profiles.size(), 1u);
    EXPECT_EQ(s.profiles[0].name, "Default");
    EXPECT_EQ(s.profiles[0].origin, ProfileOrigin::defaultProfile);
    EXPECT_EQ(s.activeProfileID, TrafficProfile::defaultProfileID());
    EXPECT_FALSE(s.isFilteringEnabled);
    EXPECT_EQ(s.settings.sortMode, AppSettings{}.sortMode);
    ASSERT_EQ(s.apps.size(), 1u);
    EXPECT_EQ(s.apps.begin()->first, installed);
    EXPECT_EQ(s.apps.begin()->second.sessionBytes, 0);
    EXPECT_FALSE(stateFileText());
    EXPECT_EQ(modeOf(stateFolder()), 0700u);
    // Adding the two counters checks both at once: start-up posts neither a state change nor an
    // apps update.
    EXPECT_EQ(stateChanges + appsUpdates, 0);
}

TEST_F(StoreStartUp, LoadsAFileAndKeepsTheInvariantsOfProfiles) {
    TrafficProfile work = userProfile("Work"), home = userProfile("Home");
    PersistedState file = stateWith({work, home});
    // With the flag unset, loading would run the timeout migration and save the result, and the
    // count of writes at the end would be 1 instead of 0.
    file.settings.hasMigratedTimeoutDefaultV2 = true;
    file.lastFilteringEnabled = true;
    AppEntry a{.id = "/usr/bin/a", .name = "first"}, b{.id = "/usr/bin/a", .name = "second"};
    // Named by an earlier version after a process whose path was unknown.
    AppEntry bare{.id = "curl", .name = "curl", .path = "curl", .sessionBytes = 5, .monthBytes = 9};
    // Three entries go in and two come out: a and b share an id and collapse into one, while the
    // bare name is kept unchanged.
    file.apps = {a, b, bare};
    writeStateFile(file.encode());

    QuorvelStore& s = start();
    settle();
    ASSERT_EQ(s.profiles.size(), 3u);  // a default profile is put first
    EXPECT_EQ(s.profiles[0].origin, ProfileOrigin::defaultProfile);
    EXPECT_EQ(s.profiles[1].name, "Work");
    EXPECT_EQ(s.profiles[2].name, "Home");
    EXPECT_TRUE(s.isFilteringEnabled);
    ASSERT_EQ(s.apps.size(), 2u);
    EXPECT_EQ(s.apps.at("/usr/bin/a").name, "second");  // the later entry wins
    EXPECT_EQ(s.apps.at("curl"), bare);
    // The file sets neither the history nor the blocked total, so these come back as empty and
    // zero.
    EXPECT_TRUE(s.dailyHistory.empty());
    EXPECT_EQ(s.blockedAttemptsTotal, 0);
    EXPECT_EQ(writer.writes, 0);
}

TEST_F(StoreStartUp, AnEmptyProfileListKeepsTheCreatedDefault) {
    PersistedState file;
    file.settings.hasMigratedTimeoutDefaultV2 = true;
    writeStateFile(file.encode());
    QuorvelStore& s = start();
    ASSERT_EQ(s.profiles.size(), 1u);
    EXPECT_EQ(s.profiles[0].id, TrafficProfile::defaultProfileID());
}

TEST_F(StoreStartUp, TimeoutMigrationRunsOnceAndSavesTheWholeLoadedState) {
    // An unmigrated index of 0 becomes 2. An unmigrated 5 stays 5 but is still written once,
    // because the flag itself has to be stored. An index of 0 that was already migrated stays 0
    // and causes no write.
    const struct {
        std::int64_t index;
        bool migrated;
        std::int64_t expected;
        int writes;
    } cases[] = {{0, false, 2, 1}, {5, false, 5, 1}, {0, true, 0, 0}};
    for (const auto& c : cases) {
        PersistedState file = stateWith({TrafficProfile::makeDefault({"x"}, Date{1}), userProfile("Work")});
        file.settings.notificationTimeoutIndex = c.index;
        file.settings.hasMigratedTimeoutDefaultV2 = c.migrated;
        file.apps = {AppEntry{.id = "/usr/bin/a", .name = "a", .dayBytes = 77}};
        file.dailyHistory = {{"2026-01-01", 5}};
        writeStateFile(file.encode());
        // The writer outlives a single case, so without the reset the write from the first case
        // would be counted again in the second.
        writer.writes = 0;

        QuorvelStore& s = start();
        time.drain();
        EXPECT_EQ(s.settings.notificationTimeoutIndex, c.expected);
        EXPECT_TRUE(s.settings.hasMigratedTimeoutDefaultV2);
        EXPECT_EQ(writer.writes, c.writes) << c.index << " " << c.migrated;
        // The migration's save must carry the profiles, apps and history it has just loaded; a
        // save made before they were in place would wipe them from the file.
        const PersistedState saved = PersistedState::decode(*stateFileText());
        EXPECT_EQ(saved.settings.notificationTimeoutIndex, c.expected);
        EXPECT_EQ(saved.profiles.size(), 2u);
        EXPECT_EQ(saved.apps.at(0).dayBytes, 77);
        EXPECT_EQ(saved.dailyHistory->at("2026-01-01"), 5);
        EXPECT_EQ(stateChanges + appsUpdates, 0);
    }
}

TEST_F(StoreStartUp, UnreadableFilesAreKeptAsideBeforeTheFirstSaveReplacesThem) {
    const std::string valid = [] {
        PersistedState s;
        s.settings.hasMigratedTimeoutDefaultV2 = true;
        return s.encode();
    }();
    std::string random(4096, '\0');
    // A fixed formula makes the bytes the same on every run: index 0 gives 13 and index 1 gives
    // 7932 % 251 = 151.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::string huge = R"({"settings":{},"profiles":[],"apps":[],"schedules":[],"lastFilteringEnabled":false,"pad":")";
    // 100u << 20 is 104857600 filler characters. The text stays well-formed JSON, so syntax is not
    // what sets this case apart.
    huge += std::string(100u << 20, 'x') + "\"}";
    // The first two cases break JSON syntax. The other five are well-formed, so what they exercise
    // lies beyond syntax: size, nesting depth or a value the state cannot hold.
    const std::string cases[] = {
        valid.substr(0, valid.size() / 2),                                           // truncated
        random,                                                                      // random bytes
        huge,                                                                        // 100 MB
        std::string(20000, '[') + std::string(20000, ']'),                           // deeply nested
        R"({"settings":{},"profiles":[],"apps":[],"schedules":[],"lastFilteringEnabled":false,)"
        R"("blockedAttemptsTotal":123456789012345678901234567890})",                 // beyond 64 bits
        R"({"settings":{},"profiles":[],"apps":[{"id":"a","name":"a","path":"a","isGroup":false,)"
        R"("allowBlocking":true,"isHidden":false,"manuallyAdded":false,"lastActivityDate":1e999,)"
        R"("sessionBytes":0,"dayBytes":0,"monthBytes":0,"loopbackSessionBytes":0,"loopbackDayBytes":0,)"
        R"("loopbackMonthBytes":0}],"schedules":[],"lastFilteringEnabled":false})",  // a date not finite
        R"({"settings":{"sortMode":"byName"},"profiles":[],"apps":[],"schedules":[],"lastFilteringEnabled":false})",
    };
    int n = 0;
    for (const auto& content : cases) {
        SCOPED_TRACE(n++);
        // Files kept aside by the previous case would otherwise be counted in this one.
        std::filesystem::remove_all(stateFolder());
        writeStateFile(content);
        QuorvelStore& s = start();
        time.drain();
        EXPECT_EQ(s.profiles.size(), 1u);
        EXPECT_EQ(stateFileText()->size(), content.size());  // untouched until something saves
        EXPECT_TRUE(keptAside(stateFolder()).empty());

        s.save();
        time.drain();
        const auto aside = keptAside(stateFolder());
        // Must be an ASSERT, since the next statement indexes the first element.
        ASSERT_EQ(aside.size(), 1u);
        // 1u << 30 is 1073741824, above the size of the largest case, and the full length must
        // survive the move.
        EXPECT_EQ(files::RealFileSystem::shared().readFile(stateFolder() + "/" + aside[0], 1u << 30)->size(),
                  content.size());
        EXPECT_NO_THROW(PersistedState::decode(*stateFileText()));
        s.save();  // later saves replace the new file in the ordinary way
        time.drain();
        EXPECT_EQ(keptAside(stateFolder()).size(), 1u);
    }
}

TEST_F(StoreStartUp, NothingIsWrittenOverAnUnreadableFileThatCannotBeKeptAside) {
    writeStateFile("{not json");
    QuorvelStore& s = start();
    // The rename comes before the write, so when it fails the save is given up, the old file stays
    // and the writer counts nothing. The store still remembers that the file has to be kept aside,
    // which is why the second save, with renames working again, moves it and then writes.
    writer.failRenames = true;
    s.save();
    time.drain();
    EXPECT_EQ(stateFileText(), "{not json");
    EXPECT_EQ(writer.writes, 0);
    writer.failRenames = false;
    s.save();
    time.drain();
    EXPECT_EQ(keptAside(stateFolder()).size(), 1u);
    EXPECT_NO_THROW(PersistedState::decode(*stateFileText()));
}

// A file that has vanished leaves nothing to keep aside. If the store treated that like a failed
// rename, it would refuse to save for the rest of its life.
TEST_F(StoreStartUp, AnUnreadableFileRemovedBeforeTheFirstSaveDoesNotStopSaving) {
    writeStateFile("{not json");
    QuorvelStore& s = start();
    std::filesystem::remove(statePath());  // the user cleared it away while the application ran
    s.blockedAttemptsTotal = 3;
    s.save();
    time.drain();
    ASSERT_TRUE(stateFileText());
    EXPECT_EQ(PersistedState::decode(*stateFileText()).blockedAttemptsTotal, 3);
}

TEST_F(StoreStartUp, TemporaryFilesOfKilledSavesAreRemovedAndNothingElse) {
    writeStateFile(stateWith({userProfile("Kept")}).encode());
    killSaveMidway(statePath());
    killSaveMidway(statePath());
    const std::vector<std::string> leftovers = namesIn(stateFolder());
    // The three names are state.json and one temporary from each killed save. The state file
    // itself is intact, because the kills came before a temporary could replace it.
    ASSERT_EQ(leftovers.size(), 3u);

    const std::string folder = stateFolder() + "/";
    // Near misses of a temporary's name, which is a dot, the file name, another dot and six
    // letters or digits. They lack the leading dot, have five or seven characters at the end,
    // contain a hyphen, or belong to another file.
    const std::vector<std::string> others = {
        "state.json.unreadable-20260101-120000",
        "state.json.a1B2c3",
        ".state.json.a1B2c",
        ".state.json.a1B2c34",
        ".state.json.a1-2c3",
        ".settings.json.a1B2c3",
    };
    for (const auto& name : others) std::ofstream(folder + name) << "keep";
    // This name and the link's name fit the pattern exactly, so they survive because of what they
    // are: a directory and a symbolic link, not regular files.
    std::filesystem::create_directory(folder + ".state.json.Dir123");
    std::filesystem::create_symlink(folder + "state.json", folder + ".state.json.Lnk123");

    QuorvelStore& s = start();
    settle();
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"state.json", ".state.json.Dir123", ".state.json.Lnk123"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(stateFolder()), expected);
    // The default profile plus "Kept", which shows the original state was loaded and not the
    // killed saves' content.
    EXPECT_EQ(s.profiles.size(), 2u);
    EXPECT_TRUE(logLines.empty());
}

using StoreSaving = StoreFixture;

TEST_F(StoreSaving, SavesOffTheMainQueueInCallOrderWithAPrivateMode) {
    QuorvelStore& s = start();
    settle();
    s.blockedAttemptsTotal = 1;
    s.save();
    s.blockedAttemptsTotal = 2;  // the first save holds its own copy of the values
    s.save();
    EXPECT_FALSE(stateFileText());  // queued, not written on the caller's turn
    time.drain();
    // Two calls give two writes; they are not merged. The file ends with 2, so the later call was
    // written last.
    EXPECT_EQ(writer.writes, 2);
    EXPECT_EQ(PersistedState::decode(*stateFileText()).blockedAttemptsTotal, 2);
    EXPECT_EQ(modeOf(statePath()), 0600u);
    const std::string text = *stateFileText();
    // The raw text is searched because it shows that an empty history is written out as an empty
    // object and not left out.
    EXPECT_NE(text.find("\"dailyHistory\":{}"), std::string::npos);
    EXPECT_NE(text.find("\"blockedAttemptsTotal\":2"), std::string::npos);
}

TEST_F(StoreSaving, AFailedWriteKeepsThePreviousFileAndTheNextSaveRecovers) {
    QuorvelStore& s = start();
    s.blockedAttemptsTotal = 1;
    s.save();
    time.drain();
    writer.failWrites = true;
    s.blockedAttemptsTotal = 2;
    s.save();
    time.drain();
    EXPECT_EQ(PersistedState::decode(*stateFileText()).blockedAttemptsTotal, 1);
    EXPECT_FALSE(logLines.empty());
    writer.failWrites = false;
    // No value changes before this call: a save writes the whole current state, so the 2 that
    // failed to reach the disk is still in the store and goes out now.
    s.save();
    time.drain();
    EXPECT_EQ(PersistedState::decode(*stateFileText()).blockedAttemptsTotal, 2);
}

TEST_F(StoreSaving, CleanOnQuitDropsOnlyApplicationsWhoseFilesAreGone) {
    const std::string present = temp / "present";
    std::ofstream(present) << "x";
    QuorvelStore& s = start();
    // Only "d" is dropped. A group stays although its path is gone, an entry with an empty path
    // has no file to check, and "p" still exists.
    s.apps["g"] = AppEntry{.id = "g", .path = temp / "gone-group", .isGroup = true};
    s.apps["e"] = AppEntry{.id = "e", .path = ""};
    s.apps["p"] = AppEntry{.id = "p", .path = present};
    s.apps["d"] = AppEntry{.id = "d", .path = temp / "deleted"};
    // A process whose path was unknown, named by an earlier version: no file to look for (it would
    // be looked up in the working folder), so it stays with its traffic.
    s.apps["curl"] = AppEntry{.id = "curl", .path = "curl"};
    s.cleanOnQuit();
    time.drain();
    std::set<std::string> ids;
    for (const auto& e : PersistedState::decode(*stateFileText()).apps) ids.insert(e.id);
    EXPECT_EQ(ids, (std::set<std::string>{"curl", "e", "g", "p"}));
    EXPECT_EQ(stateChanges + appsUpdates, 0);
}

TEST_F(StoreSaving, WaitingForSavesWaitsForTheLastSaveOnARealQueue) {
    dispatch::SerialQueue realSaveQueue("com.quorvel.store.save");
    // Built directly on a real queue instead of through start(), so draining the fixture's clock
    // plays no part. Declared after the queue, the store is destroyed before it.
    QuorvelStore s(environment(realSaveQueue, writer));
    s.blockedAttemptsTotal = 9;
    s.cleanOnQuit();
    s.waitForSaves(10);
    EXPECT_EQ(PersistedState::decode(*stateFileText()).blockedAttemptsTotal, 9);
}

/// A home folder on a slow disk: every write waits until the test lets it through.
class GatedFileWriter final : public files::FileWriter {
public:
    // Only writeAtomically is gated. The other operations pass straight through, so the gate does
    // not hold up a store that is starting on the test's own thread.
    std::string makeDirectory(const std::string& path, unsigned mode) override {
        return files::RealFileWriter::shared().makeDirectory(path, mode);
    }
    std::string writeAtomically(const std::string& path, const std::string& content, unsigned mode) override {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a gate opened before the write arrives. Once
        // open, the gate stays open; if open() is never called, the write blocks for good.
        opened_.wait(lock, [this] { return open_; });
        return files::RealFileWriter::shared().writeAtomically(path, content, mode);
    }
    std::string renameWithoutReplacing(const std::string& from, const std::string& to) override {
        return files::RealFileWriter::shared().renameWithoutReplacing(from, to);
    }
    std::string removeLeftoverTemporaries(const std::string& path) override {
        return files::RealFileWriter::shared().removeLeftoverTemporaries(path);
    }
    void open() {
        // Changing the flag under the mutex means a writer that has just found the gate closed
        // cannot miss the notification.
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

/// Log lines from any thread; a test waits for one.
class SharedLog {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        added_.notify_all();
    }
    bool awaitLine(const std::string& line) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a line logged earlier counts too. The whole
        // line must match, and the result is false if it has not appeared within ten seconds.
        return added_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return std::ranges::find(lines_, line) != lines_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

TEST_F(StoreSaving, TheLastSaveIsAwaitedHoweverLongTheDiskTakes) {
    GatedFileWriter slowDisk;
    SharedLog log;
    dispatch::SerialQueue realSaveQueue("com.quorvel.store.save");
    StoreEnvironment env = environment(realSaveQueue, slowDisk);
    // The message comes from the waiting thread while the test thread looks for it, so the log
    // needs its own lock.
    env.log = [&log](const std::string& line) { log.add(line); };
    QuorvelStore s(std::move(env));
    s.blockedAttemptsTotal = 9;
    s.cleanOnQuit();
    // launch::async forces a separate thread. A deferred call would not start until get(), and the
    // test thread must stay free to open the gate.
    auto waiting = std::async(std::launch::async, [&s] { s.waitForSaves(0.01); });

    // The bound has passed with the write still held up, and the wait goes on.
    EXPECT_TRUE(log.awaitLine("saving the state is slow; waiting until it is written"));
    // A zero wait asks for the status without blocking, and timeout means waitForSaves is still
    // running. The checks before the gate opens are EXPECTs: an ASSERT would return early, and the
    // future's destructor would then wait forever for a write nobody lets through.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(stateFileText());

    slowDisk.open();
    waiting.get();
    EXPECT_EQ(PersistedState::decode(*stateFileText()).blockedAttemptsTotal, 9);
}

using StoreAnnouncements = StoreFixture;

TEST_F(StoreAnnouncements, ArePostedOneMainTurnLaterAndSeeLaterChanges) {
    QuorvelStore& s = start();
    settle();
    // -1 is never a total set here, so it would reveal an observer that was not called.
    std::int64_t seen = -1;
    center.observe(NotificationName::quorvelStateDidChange, [&](const auto&) { seen = s.blockedAttemptsTotal; });
    s.blockedAttemptsTotal = 1;
    s.notifyStateChanged();
    s.blockedAttemptsTotal = 2;
    s.notifyAppsUpdated();
    EXPECT_EQ(stateChanges + appsUpdates, 0);
    time.drain();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(appsUpdates, 1);
    // The observer reads the store when the announcement is delivered, not when it is requested,
    // so it sees 2 although the total was 1 at the time of the call.
    EXPECT_EQ(seen, 2);
}

TEST_F(StoreAnnouncements, QueuedWorkOfADestroyedStoreDoesNothing) {
    start().notifyStateChanged();
    // The announcement is still queued when the store goes away, so the drain runs work whose
    // store no longer exists; it must notice that and post nothing.
    store.reset();
    time.drain();
    EXPECT_EQ(stateChanges, 0);
}

}  // namespace
}  // namespace quorvel::test
