// The checker's flow in virtual time, with the network, the defaults, the alerts and the desktop
// replaced by recorders.

#include "main/shell/update/UpdateChecker.h"

#include <gtest/gtest.h>

#include <functional>

#include "UpdateFakes.h"
#include "main/shell/update/UpdateDefaults.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

// Only the version, the build and the download address vary. They are pasted in without JSON
// escaping, so arguments must not contain quotes or backslashes. The summary carries markup and an
// ampersand to show that the alert prints it as it stands.
std::string feedWith(const std::string& version, int build, const std::string& downloadURL = "https://example.org/get") {
    return R"({"quorvel": {"version": ")" + version + R"(", "build": )" + std::to_string(build) +
           R"(, "download_url": ")" + downloadURL +
           R"(", "release_notes_url": "https://example.org/notes", "summary": "<b>Faster</b> & smaller."}})";
}

// The checker talks only to fakes here, so a test drives it by hand: start a check, answer the
// pending request, then drain the queue to run what the answer set off.
class UpdateCheckerTest : public testing::Test {
protected:
    std::unique_ptr<UpdateChecker> makeChecker() {
        return std::make_unique<UpdateChecker>(UpdateChecker::Dependencies{
            .main = main,
            .fetcher = fetcher,
            .defaults = defaults,
            .alerts = alerts,
            .links = opener,
            .updateHost = "updates.example.org",
            .running = {"2.3.0", "240"},
            .showChecking = [this](bool checking) { checkingShown.push_back(checking); },
        });
    }
    /// A check that gets `response`, run to its end.
    void check(bool userInitiated, FeedResponse response) {
        // The order matters: answer() needs a request that is already pending, and the alert
        // appears only once the queue has been drained.
        checker->checkForUpdates(userInitiated);
        fetcher.answer(std::move(response));
        time.drain();
    }

    test::VirtualTime time;
    // A reference into `time`, which therefore has to be declared above it.
    test::ManualQueue& main = time.makeQueue();
    ScriptedFetcher fetcher;
    MemoryDefaults defaults;
    ScriptedAlerts alerts;
    RecordingOpener opener;
    std::vector<bool> checkingShown;
    // Kept last, because makeChecker() uses the members above, and because the checker is then
    // destroyed before them.
    std::unique_ptr<UpdateChecker> checker = makeChecker();
};

// The limit is a day of 86400 seconds: an age of 86399 is too recent and 86400 is due. No recorded
// date counts as due, and a date in the future counts as recent.
TEST_F(UpdateCheckerTest, LaunchCheckRunsFourSecondsAfterLaunchOnlyWhenADayHasPassed) {
    struct Case {
        std::optional<double> lastCheckAgo;
        bool checks;
    };
    for (const auto& c : {Case{std::nullopt, true}, Case{86399, false}, Case{86400, true}, Case{-3600, false}}) {
        fetcher.addresses.clear();
        // A negative age gives a date ahead of now: -3600 becomes one hour in the future.
        defaults.lastCheck = c.lastCheckAgo ? std::optional(time.now().addingSeconds(-*c.lastCheckAgo)) : std::nullopt;
        // Whether a check is due is settled at this call and not when the delay ends. Otherwise
        // the age of 86399 would have grown to 86403 after four seconds, and the check would run.
        checker->checkInBackgroundIfDue();
        // Stopping at 3.9 and then adding 0.1 pins the delay from both sides: nothing is requested
        // early, and the request is out at 4 seconds.
        time.advance(3.9);
        EXPECT_TRUE(fetcher.addresses.empty());
        time.advance(0.1);
        EXPECT_EQ(fetcher.addresses.size(), c.checks ? 1u : 0u);
        if (c.checks) {
            EXPECT_EQ(fetcher.addresses[0], "https://updates.example.org/version.json");
            // The request has to be finished before the next case, because the checker ignores a
            // new check while one is running.
            fetcher.answer(FeedResponse::failed("offline"));
            time.drain();
        }
    }
    EXPECT_TRUE(alerts.shown.empty());  // a launch check is silent about failures
}

TEST_F(UpdateCheckerTest, EachOutcomeGivesItsAlertAndOnlyAFeedWithOurEntryCountsAsACheck) {
    const std::string unexpected =
        "Received an unexpected response from updates.example.org. You can always check "
        "https://updates.example.org/changelog/ directly.";
    // Status and body look like an ordinary empty answer, so the flag has to be set by hand to
    // stand for a body that was cut off.
    FeedResponse oversized = FeedResponse::http(200, "");
    oversized.oversized = true;
    struct Case {
        const char* name;
        FeedResponse response;
        std::string message;
        std::string informative;
        bool recorded;
    };
    // The 304 and 404 rows carry a good feed with version 9.0, so the status alone must reject
    // them. The "older" row has build 999 under version 2.2, which shows that a build cannot
    // outweigh a lower version, and "newer" differs from the running 2.3.0 (240) by its build
    // alone.
    const Case cases[] = {
        {"offline", FeedResponse::failed("Host not found"), "Unable to Check for Updates",
         "Could not reach updates.example.org (Host not found). Please try again when online.", false},
        // A description that is a sentence of its own keeps one full stop, not two.
        {"timed out", FeedResponse::failed("The request timed out."), "Unable to Check for Updates",
         "Could not reach updates.example.org (The request timed out). Please try again when online.", false},
        {"not modified", FeedResponse::http(304, feedWith("9.0", 1)), "Unable to Check for Updates", unexpected, false},
        {"not found", FeedResponse::http(404, feedWith("9.0", 1)), "Unable to Check for Updates", unexpected, false},
        {"server error", FeedResponse::http(500, ""), "Unable to Check for Updates", unexpected, false},
        {"empty", FeedResponse::http(200, ""), "Unable to Check for Updates", unexpected, false},
        {"oversized", oversized, "Unable to Check for Updates", unexpected, false},
        {"not json", FeedResponse::http(200, "<html>hello</html>"), "Unable to Check for Updates", unexpected, false},
        {"no entry", FeedResponse::http(200, R"({"quorvel": null})"), "Unable to Check for Updates", unexpected, false},
        {"other product incomplete",
         FeedResponse::http(200, R"({"quorvel": {"version": "2.3.0", "build": 240, "download_url": "u",
             "release_notes_url": "n", "summary": "s"}, "wendlox": {"version": "1", "build": 1, "download_url": "u",
             "release_notes_url": "n"}})"),
         "Unable to Check for Updates", unexpected, false},
        {"same", FeedResponse::http(200, feedWith("2.3.0", 240)), "You're Up to Date!",
         "Quorvel™ 2.3.0 (240) is currently the newest version available.", true},
        {"older", FeedResponse::http(200, feedWith("2.2", 999)), "You're Up to Date!",
         "Quorvel™ 2.3.0 (240) is currently the newest version available.", true},
        {"newer", FeedResponse::http(200, feedWith("2.3.0", 241)), "Quorvel™ 2.3.0 Is Available",
         "You are currently running version 2.3.0.\n\nWhat's new:\n<b>Faster</b> & smaller.\n\nDownload the new "
         "Debian package (quorvel_2.3.0-241) and install it with apt to upgrade.",
         true},
    };
    for (const auto& c : cases) {
        alerts.shown.clear();
        defaults.lastCheck.reset();
        // Index 2 is the third button of the update alert: "Later" in a check the user asked for,
        // "Skip This Version" in a launch check. Neither opens a page, which is why the opener's
        // record is still empty at the end.
        alerts.answer = 2;
        check(true, c.response);
        ASSERT_EQ(alerts.shown.size(), 1u) << c.name;
        EXPECT_EQ(alerts.shown[0].messageText, c.message) << c.name;
        EXPECT_EQ(alerts.shown[0].informativeText, c.informative) << c.name;
        EXPECT_EQ(defaults.lastCheck.has_value(), c.recorded) << c.name;
        if (c.recorded) {
            // Draining does not move the virtual clock, so the recorded date can be compared
            // exactly.
            EXPECT_EQ(*defaults.lastCheck, time.now()) << c.name;
        }
        EXPECT_FALSE(checker->isChecking()) << c.name;

        // The same answer to a launch check speaks only of the update.
        alerts.shown.clear();
        // The user check just before answered "Later" and stored no skip tag, so the launch check
        // is still free to announce the same release. It is started directly, without asking
        // whether a day has passed.
        check(false, c.response);
        EXPECT_EQ(alerts.shown.size(), std::string(c.name) == "newer" ? 1u : 0u) << c.name;
    }
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(UpdateCheckerTest, ASkippedReleaseSilencesLaunchChecksButNotTheUsersOrANewerBuild) {
    alerts.answer = 2;  // "Skip This Version"
    check(false, FeedResponse::http(200, feedWith("2.3.0", 241)));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Download Update", "Release Notes", "Skip This Version"}));
    // The tag holds both version and build, so skipping 241 says nothing about build 242 of the
    // same version.
    EXPECT_EQ(defaults.skipped, "2.3.0 (241)");

    check(false, FeedResponse::http(200, feedWith("2.3.0", 241)));
    EXPECT_EQ(alerts.shown.size(), 1u);

    // The scripted answer is still 2, so this alert is skipped as well and its tag, 2.3.0 (242),
    // replaces the earlier one.
    check(false, FeedResponse::http(200, feedWith("2.3.0", 242)));
    ASSERT_EQ(alerts.shown.size(), 2u);

    check(true, FeedResponse::http(200, feedWith("2.3.0", 241)));
    ASSERT_EQ(alerts.shown.size(), 3u);
    EXPECT_EQ(alerts.shown[2].buttons, (std::vector<std::string>{"Download Update", "Release Notes", "Later"}));
    EXPECT_EQ(defaults.skipped, "2.3.0 (242)");  // "Later" stores nothing
}

// Version 3.0 beats the running 2.3.0 whatever its build, so each pass gets an update alert, and
// button 0 asks for the download. The recording opener accepts any address, so a refused one must
// have been stopped by the checker before it reached the opener.
TEST_F(UpdateCheckerTest, TheAlertsButtonsOpenOnlyWebPagesFromTheFeed) {
    const std::pair<std::string, bool> downloads[] = {
        {"https://example.org/get", true},
        {"http://example.org/get", false},
        {"file:///home/user/.bashrc", false},
        {"/usr/share/applications/xterm.desktop", false},
        {"steam://run/1", false},
        {"no address at all", false},
    };
    for (const auto& [address, opens] : downloads) {
        opener.opened.clear();
        alerts.answer = 0;
        check(true, FeedResponse::http(200, feedWith("3.0", 1, address)));
        EXPECT_EQ(opener.opened, opens ? std::vector<std::string>{address} : std::vector<std::string>{}) << address;
    }
    opener.opened.clear();
    alerts.answer = 1;
    check(true, FeedResponse::http(200, feedWith("3.0", 1)));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.org/notes"});
}

// Calls made while a request is out start no second one, and the single answer gives a single
// alert. Once that answer has been handled, the next call sends a request again.
TEST_F(UpdateCheckerTest, OneRequestAtATime) {
    checker->checkForUpdates(true);
    checker->checkForUpdates(true);
    checker->checkForUpdates(false);
    EXPECT_EQ(fetcher.addresses.size(), 1u);
    EXPECT_TRUE(checker->isChecking());
    fetcher.answer(FeedResponse::http(200, feedWith("2.3.0", 240)));
    time.drain();
    EXPECT_EQ(alerts.shown.size(), 1u);
    checker->checkForUpdates(true);
    EXPECT_EQ(fetcher.addresses.size(), 2u);
}

// The answer can take the whole time-out: while the user waits for it, they see that it is coming.
TEST_F(UpdateCheckerTest, TheUserSeesTheCheckRunUntilItsAnswerOrUntilTheyStopWaiting) {
    const auto upToDate = [] { return FeedResponse::http(200, feedWith("2.3.0", 240)); };
    struct Case {
        const char* what;
        std::function<void(UpdateChecker&)> ask;
        std::vector<bool> shown;
        std::size_t alerts;
    };
    // Each row lists the exact sequence of showChecking calls. A user who joins a running launch
    // check makes it visible, and its answer then speaks to them, although an up-to-date result of
    // a launch check alone is silent.
    const Case cases[] = {
        {"the user's check", [](UpdateChecker& c) { c.checkForUpdates(true); }, {true, false}, 1},
        {"the user asks while the launch check runs: it answers them",
         [](UpdateChecker& c) {
             c.checkForUpdates(false);
             c.checkForUpdates(true);
         },
         {true, false}, 1},
        {"a launch check alone shows nothing", [](UpdateChecker& c) { c.checkForUpdates(false); }, {}, 0},
        {"the user stops waiting: the check ends silently",
         [](UpdateChecker& c) {
             c.checkForUpdates(true);
             c.stopWaiting();
         },
         {true, false}, 0},
    };
    for (const Case& c : cases) {
        checkingShown.clear();
        alerts.shown.clear();
        c.ask(*checker);
        // This holds even for the user who stopped waiting: the request stays outstanding, and the
        // check counts as running until its answer has come in and been dealt with.
        EXPECT_TRUE(checker->isChecking()) << c.what;
        fetcher.answer(upToDate());
        time.drain();
        EXPECT_EQ(checkingShown, c.shown) << c.what;
        EXPECT_EQ(alerts.shown.size(), c.alerts) << c.what;
        EXPECT_FALSE(checker->isChecking()) << c.what;
    }
}

// Two pieces of work outlive the checker: the delayed launch check on the queue and the callback
// held by the fetcher. Both are set off after the reset. Advancing by 10 passes the four-second
// delay, and the count of 1 shows that only the user's request was ever sent.
TEST_F(UpdateCheckerTest, WorkLeftBehindByAGoneCheckerDoesNothing) {
    checker->checkInBackgroundIfDue();
    checker->checkForUpdates(true);
    checker.reset();
    fetcher.answer(FeedResponse::http(200, feedWith("9.0", 1)));
    time.advance(10);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(fetcher.addresses.size(), 1u);
}

TEST(SettingsUpdateDefaults, KeepsTheDateAndTheSkipTagInTheSettingsFile) {
    test::TempFolder folder;
    const std::string path = folder / "Quorvel.conf";
    {
        // The inner block ends this object before a second one opens the same path, so the values
        // must have been kept outside it. The quarter second in the date checks that fractions
        // survive the round trip.
        SettingsUpdateDefaults defaults(path);
        EXPECT_FALSE(defaults.lastCheckDate());
        EXPECT_FALSE(defaults.skippedVersion());
        defaults.setLastCheckDate(Date{800000000.25});
        defaults.setSkippedVersion("2.3.0 (240)");
    }
    SettingsUpdateDefaults defaults(path);
    EXPECT_EQ(defaults.lastCheckDate(), Date{800000000.25});
    EXPECT_EQ(defaults.skippedVersion(), "2.3.0 (240)");

    for (const char* notADate : {"yesterday", "", "1234"}) {
        // The temporary QSettings writes its change when it is destroyed at the end of this
        // statement, so the next line reads the new value. Text that is no stored date, a bare
        // number included, must read as no date at all.
        QSettings(QString::fromStdString(path), QSettings::IniFormat).setValue(SettingsUpdateDefaults::kLastCheckKey, notADate);
        EXPECT_FALSE(SettingsUpdateDefaults(path).lastCheckDate()) << notADate;
    }
}

}  // namespace
}  // namespace quorvel::shell
