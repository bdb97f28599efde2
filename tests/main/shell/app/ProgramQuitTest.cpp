#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>

#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"

namespace quorvel::test {
namespace {

/// The program (offscreen) on a bus of the test's own, quit as the session quits it.
class ProgramQuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("gdbus").isEmpty()) GTEST_SKIP() << "gdbus is not installed";
        ASSERT_TRUE(bus.isRunning());
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
        app.setProcessEnvironment(environment);
        app.start(QUORVEL_PROGRAM, {});
        // A second launch's request opens the window once the program answers on the bus.
        ASSERT_TRUE(processEventsUntil([&] { return call({"--method", "com.tarnwyk.Quorvel.Application.Reopen"}); }))
            << app.readAllStandardError().toStdString();
    }

    bool call(const QStringList& arguments) {
        QProcess gdbus;
        return runServing(gdbus, "gdbus",
                          QStringList{"call", "--address", bus.address(), "--dest", "com.tarnwyk.Quorvel",
                                      "--object-path", "/com/tarnwyk/Quorvel"} +
                              arguments) == 0;
    }

    void terminateAndExpectASavedEnd() {
        app.terminate();
        EXPECT_TRUE(processEventsUntil([&] { return app.state() == QProcess::NotRunning; }, 10));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_TRUE(std::filesystem::exists(data / "Quorvel/state.json"));
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(3000);
        }
    }

    PrivateBus bus;
    TempFolder data;
    QProcess app;
};

TEST_F(ProgramQuitTest, WithTheWindowOpen) { terminateAndExpectASavedEnd(); }

// Switching filtering on from the build tree asks, in an alert, whether to enable the filter; the
// alert waits for an answer that never comes. The session's quit still ends the program.
TEST_F(ProgramQuitTest, WithAnAlertWaitingForAnAnswer) {
    ASSERT_TRUE(call({"--method", "org.freedesktop.DBus.Properties.Set", "com.tarnwyk.Quorvel.Scripting",
                      "filterStatus", "<'on'>"}));
    // The store notes that it asked before it asks, a fraction of a second later; the program is
    // given a second for that.
    const auto asked = [&] {
        QFile state(QString::fromStdString(data / "Quorvel/state.json"));
        return state.open(QIODevice::ReadOnly) && state.readAll().contains("\"hasPromptedFirewallAuth\":true");
    };
    ASSERT_TRUE(processEventsUntil(asked));
    processEventsUntil([] { return false; }, 1.0);
    terminateAndExpectASavedEnd();
}

}  // namespace
}  // namespace quorvel::test
