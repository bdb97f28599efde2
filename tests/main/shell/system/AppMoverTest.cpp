#include "main/shell/system/AppMover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

TEST(AppMoverDecision, OffersOnlyForABundleOutsideTheInstalledFolder) {
    struct Case {
        std::optional<std::string> bundle;
        std::vector<std::string> arguments;
        bool suppressed;
        bool offered;
    };
    const std::string opt = "/opt/Quorvel";
    // Paths are compared as whole folders, not as prefixes or raw text: /opt/QuorvelX starts with
    // /opt/Quorvel and is still offered, while /opt/./Quorvel is the installed folder and is not.
    // The argument must match exactly, so --quorvel-moved=1 does not stop the offer but
    // --quorvel-moved does.
    const Case cases[] = {
        {"/home/ann/Downloads/Quorvel", {}, false, true},
        {"/media/usb/Quorvel", {"--filter-socket", "/tmp/s"}, false, true},
        {"/opt/QuorvelX", {}, false, true},
        {"/opt/Quorvel-old", {"--quorvel-moved=1"}, false, true},
        {std::nullopt, {}, false, false},
        {"/opt/Quorvel", {}, false, false},
        {"/opt/Quorvel/", {}, false, false},
        {"/opt/./Quorvel", {}, false, false},
        {"/home/ann/Downloads/Quorvel", {"--quorvel-moved"}, false, false},
        {"/home/ann/Downloads/Quorvel", {}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shouldOfferMove(c.bundle, c.arguments, c.suppressed, opt), c.offered) << c.bundle.value_or("none");
    }
}

TEST(AppMoverDecision, ABundleIsTheInstalledLayoutAndTheBuildTreeIsNone) {
    test::TempFolder temp;
    // Only folders are made at first, so bundleFolderOf has to judge by the program's path and the
    // folders around it: no program file exists yet when it is first called.
    for (const char* dir : {"Quorvel/bin", "Quorvel/libexec", "Quorvel/share/quorvel", "Half/bin", "Half/libexec",
                            "build/main/shell/app/main"}) {
        fs::create_directories(temp / dir);
    }
    const auto& files = files::RealFileSystem::shared();
    EXPECT_EQ(bundleFolderOf(temp / "Quorvel/bin/quorvel", files), temp / "Quorvel");
    EXPECT_EQ(bundleFolderOf(temp / "Quorvel/bin/other", files), std::nullopt);
    EXPECT_EQ(bundleFolderOf(temp / "Half/bin/quorvel", files), std::nullopt) << "no share/quorvel";
    EXPECT_EQ(bundleFolderOf(temp / "build/main/shell/app/main/quorvel", files), std::nullopt);
    // A bare program name has no bin folder above it, so there is no bundle to find.
    EXPECT_EQ(bundleFolderOf("quorvel", files), std::nullopt);

    // Only a bundle and nothing else may be moved: an install into a prefix shared with other
    // programs counts as installed.
    std::ofstream(temp / "Quorvel/share/quorvel/bundle-files") << "bin/quorvel\nshare/quorvel/bundle-files\n";
    // Each temporary stream closes at the end of its statement, so the text is on disk before the
    // next call reads it.
    std::ofstream(temp / "Quorvel/bin/quorvel") << "program";
    fs::create_directories(temp / "Quorvel/libexec");
    // Appending keeps the two earlier entries. The list now also names libexec, which is a folder
    // and not a file.
    std::ofstream(temp / "Quorvel/share/quorvel/bundle-files", std::ios::app) << "libexec\n";
    EXPECT_EQ(movableBundleOf(temp / "Quorvel/bin/quorvel", files), temp / "Quorvel");
    fs::create_directory_symlink(temp / "Quorvel", temp / "elsewhere");
    EXPECT_EQ(movableBundleOf(temp / "elsewhere/bin/quorvel", files), temp / "Quorvel") << "links resolved";
    // A single file that the list does not name is enough to make the same bundle unmovable, since
    // moving the folder would take that program along.
    std::ofstream(temp / "Quorvel/bin/other-tool") << "another program";
    EXPECT_EQ(movableBundleOf(temp / "Quorvel/bin/quorvel", files), std::nullopt);
    fs::remove(temp / "Quorvel/bin/other-tool");
    EXPECT_EQ(movableBundleOf("/usr/local/bin/quorvel", files), std::nullopt);
    EXPECT_EQ(movableBundleOf("/usr/bin/quorvel", files), std::nullopt);

    // The installed folder reached through a link is still the installed folder.
    fs::create_directory_symlink(temp / "Quorvel", temp / "linked");
    EXPECT_TRUE(isSameFolder(temp / "linked", temp / "Quorvel"));
    EXPECT_FALSE(isSameFolder(temp / "Half", temp / "Quorvel"));
}

// Records each alert and returns the preset answer at once, so a test must set `answer` before the
// mover asks. Both entry points end in `shown`, which lets a test count alerts whichever one was
// used.
class ScriptedAlerts final : public engines::AlertPresenter {
public:
    std::size_t runModal(const engines::Alert& alert) override { return runModalWithCheckBox(alert).button; }
    engines::AlertAnswer runModalWithCheckBox(const engines::Alert& alert) override {
        shown.push_back(alert);
        return answer;
    }
    std::vector<engines::Alert> shown;
    // The button is an index into the alert's buttons, followed by the state of the check box: for
    // the move offer, {1, true} means "Do Not Move" with "Do not ask again" ticked.
    engines::AlertAnswer answer;
};

// Touches no files: it notes source and destination and reports `outcome`, so a failure needs no
// real administrator prompt.
class FakeInstaller final : public install::BundleInstaller {
public:
    install::MoveOutcome move(const std::string& source, const std::string& destination) override {
        moves.emplace_back(source, destination);
        return outcome;
    }
    std::vector<std::pair<std::string, std::string>> moves;
    // Success flag, then the reason, which becomes the alert's informative text when a move fails.
    install::MoveOutcome outcome{true, ""};
};

class AppMoverTest : public ::testing::Test {
protected:
    AppMoverTest()
        : main(time.makeQueue()), work(time.makeQueue()), save(time.makeQueue()), state(main, save),
          mover(AppMoverEnvironment{
              .main = main,
              .work = work,
              .store = state.store,
              .alerts = alerts,
              .installer = installer,
              .destination = "/opt/Quorvel",
              .relaunch =
                  [this](const std::string& program, const std::vector<std::string>& arguments) {
                      // The result is read at the time of the call, so a test can let one move
                      // relaunch and make the next one fail.
                      relaunched.emplace_back(program, arguments);
                      return relaunchWorks;
                  },
              .terminate = [this] { ++terminations; },
              .log = [this](const std::string& line) { log.push_back(line); },
          }) {}

    void launchFrom(const std::string& bundle, std::vector<std::string> arguments = {}) {
        mover.promptMoveToApplicationsIfNeeded(bundle, arguments);
    }

    // Members are built in this order: the clock before the queues it makes, the queues before the
    // store, and the mover last, as its environment uses the others. It is also destroyed first,
    // before the members its callbacks write to.
    test::VirtualTime time;
    dispatch::Queue& main;
    dispatch::Queue& work;
    dispatch::Queue& save;
    test::StoreOnQueue state;
    ScriptedAlerts alerts;
    FakeInstaller installer;
    std::vector<std::pair<std::string, std::vector<std::string>>> relaunched;
    bool relaunchWorks = true;
    int terminations = 0;
    std::vector<std::string> log;
    AppMover mover;
};

TEST_F(AppMoverTest, TheOfferAppearsHalfASecondAfterLaunchWithItsTexts) {
    alerts.answer = {1, false};
    launchFrom("/home/ann/Downloads/Quorvel");
    // The two steps pin the delay from both sides: no alert at 0.49 seconds, exactly one at 0.5.
    time.advance(0.49);
    EXPECT_TRUE(alerts.shown.empty());
    time.advance(0.01);
    ASSERT_EQ(alerts.shown.size(), 1u);
    const auto& offer = alerts.shown[0];
    EXPECT_EQ(offer.style, engines::Alert::Style::informational);
    EXPECT_EQ(offer.messageText, "Move Quorvel to /opt/Quorvel?");
    EXPECT_EQ(offer.informativeText,
              "Only Quorvel installed in /opt/Quorvel can start its filter service and block applications; from "
              "here it only shows traffic. Move it there now? An administrator's password is asked for.");
    EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Move to /opt/Quorvel", "Do Not Move"}));
    EXPECT_EQ(offer.checkBox, "Do not ask again");
    EXPECT_TRUE(installer.moves.empty());
    // Declining with the box unticked must not be remembered, or the user would lose the offer
    // without asking for that.
    EXPECT_FALSE(state.store.settings.suppressMoveToApplicationsPrompt);
}

TEST_F(AppMoverTest, DoNotMoveWithDoNotAskAgainIsRememberedAndMovesNothing) {
    alerts.answer = {1, true};
    launchFrom("/home/ann/Downloads/Quorvel");
    time.advance(1);
    EXPECT_TRUE(installer.moves.empty());
    EXPECT_TRUE(state.store.settings.suppressMoveToApplicationsPrompt);

    // The second launch meets a setting that is now on, so the total stays at the one alert from
    // the first launch.
    launchFrom("/home/ann/Downloads/Quorvel");
    time.advance(1);
    EXPECT_EQ(alerts.shown.size(), 1u) << "not offered again";
}

TEST_F(AppMoverTest, AMoveStartsTheCopyWithTheMovedArgumentAndQuitsOnlyOnceItRuns) {
    alerts.answer = {0, false};
    launchFrom("/home/ann/Downloads/Quorvel");
    time.advance(1);

    ASSERT_EQ(installer.moves.size(), 1u);
    EXPECT_EQ(installer.moves[0], (std::pair<std::string, std::string>{"/home/ann/Downloads/Quorvel", "/opt/Quorvel"}));
    ASSERT_EQ(relaunched.size(), 1u);
    EXPECT_EQ(relaunched[0].first, "/opt/Quorvel/bin/quorvel");
    // This is the argument that makes shouldOfferMove decline, so the started copy does not offer
    // to move again.
    EXPECT_EQ(relaunched[0].second, std::vector<std::string>{"--quorvel-moved"});
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(alerts.shown.size(), 1u);

    relaunchWorks = false;
    // performMove skips the offer. The counts carry over from the first half: terminations stays
    // at 1, and the second alert is the warning about the failed start.
    mover.performMove("/home/ann/Quorvel");
    time.drain();
    EXPECT_EQ(terminations, 1) << "a copy that did not start is no reason to quit";
    EXPECT_EQ(log.size(), 1u);
    // The source is gone: the user is told where Quorvel is now and how to start it.
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].style, engines::Alert::Style::warning);
    EXPECT_EQ(alerts.shown[1].messageText, "Quorvel Was Moved but Could Not Be Started");
    EXPECT_EQ(alerts.shown[1].informativeText,
              "Quorvel is now in /opt/Quorvel. Start it by running /opt/Quorvel/bin/quorvel.");
}

TEST_F(AppMoverTest, AFailedMoveSaysWhyAndKeepsRunning) {
    installer.outcome = {false, "Administrator rights were not granted."};
    mover.performMove("/home/ann/Downloads/Quorvel");
    time.drain();

    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].style, engines::Alert::Style::warning);
    EXPECT_EQ(alerts.shown[0].messageText, "Could not move Quorvel");
    EXPECT_EQ(alerts.shown[0].informativeText, "Administrator rights were not granted.");
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(terminations, 0);

    // The trailing slash shows that the source is compared with the destination as a folder. The
    // count stays at 1, from the failed attempt above, so the installer was not called.
    mover.performMove("/opt/Quorvel/");
    time.drain();
    EXPECT_EQ(installer.moves.size(), 1u) << "the installed folder onto itself";
}

}  // namespace
}  // namespace quorvel::shell
