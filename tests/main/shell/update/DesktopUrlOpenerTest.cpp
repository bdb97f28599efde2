/*
 * Runs the desktop link opener against small shell scripts in place of a real xdg-open and checks
 * what the user is told. Each script writes its first argument to a file and then ends with a
 * chosen exit code, so a test can compare both the address handed over and the alerts raised. The
 * outcome arrives through the Qt event loop, so a test has to process events after open() before
 * it looks at either record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "main/shell/update/Links.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/main/shell/update/UpdateFakes.h"
#include "tests/support/TempFolder.h"

namespace quorvel::shell {
namespace {

/// xdg-open stood in for by a script that records its argument, in a file of its `name`, and ends
/// as told.
class DesktopUrlOpenerTest : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the script is complete
    // on disk before it is made executable and its path is handed out.
    std::string program(const std::string& body, const std::string& name = "xdg-open") {
        const std::string path = folder / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$1\" > " << (folder / (name + ".asked")) << "\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string asked(const std::string& name = "xdg-open") {
        std::ifstream file(folder / (name + ".asked"));
        std::string line;
        std::getline(file, line);
        return line;
    }

    test::TempFolder folder;
    test::RecordingAlerts alerts;
};

TEST_F(DesktopUrlOpenerTest, AnAddressNothingOpenedIsToldInAnAlert) {
    DesktopUrlOpener opener(&alerts, program("exit 3"));  // xdg-open: "a required tool could not be found"
    opener.open(QUrl("https://updates.tarnwyk.com/changelog/?app=quorvel"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !alerts.shown.empty(); }, 10));
    EXPECT_EQ(asked(), "https://updates.tarnwyk.com/changelog/?app=quorvel");
    EXPECT_EQ(alerts.shown[0].messageText, "No Program Opened the Link");
    EXPECT_EQ(alerts.shown[0].informativeText,
              "Nothing on this desktop could open https://updates.tarnwyk.com/changelog/?app=quorvel. Open it in a "
              "web browser yourself.");

    // The space tells two forms of the folder apart: the program receives it encoded as %20, while
    // the alert names the plain local path.
    opener.open(QUrl::fromLocalFile("/usr/lib/my app"));
    // Alerts pile up in the fixture, so the second failure is awaited as a count of 2 and read at
    // index 1.
    ASSERT_TRUE(test::processEventsUntil([&] { return alerts.shown.size() == 2; }, 10));
    EXPECT_EQ(asked(), "file:///usr/lib/my%20app");
    EXPECT_EQ(alerts.shown[1].messageText, "No File Manager Opened the Folder");
    EXPECT_EQ(alerts.shown[1].informativeText,
              "Nothing on this desktop could show /usr/lib/my app. Open it in a file manager yourself.");
}

TEST_F(DesktopUrlOpenerTest, AnOpenedAddressOrOneStillOpeningSaysNothing) {
    // The two scripts need different names, or the second would replace the first one and its
    // record.
    DesktopUrlOpener opened(&alerts, program("exit 0", "opens"));
    opened.open(QUrl("mailto:support@tarnwyk.com"));
    // A browser that xdg-open waits for keeps it running: nothing is said while it runs.
    DesktopUrlOpener running(&alerts, program("sleep 1; exit 0", "keeps-running"));
    running.open(QUrl("https://tarnwyk.com/quorvel/support"));
    // The condition never holds, so events are processed for the whole limit, which is set above
    // the script's one-second sleep to give a wrong alert from either opener time to appear.
    test::processEventsUntil([] { return false; }, 1.5);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(asked("opens"), "mailto:support@tarnwyk.com");
    EXPECT_EQ(asked("keeps-running"), "https://tarnwyk.com/quorvel/support");
}

TEST(NotOpenedAlertTest, MailAddressesPointToTheMailProgram) {
    EXPECT_EQ(notOpenedAlert(QUrl("mailto:support@tarnwyk.com")).informativeText,
              "Nothing on this desktop could open mailto:support@tarnwyk.com. Write to the address from your mail "
              "program.");
}

}  // namespace
}  // namespace quorvel::shell
