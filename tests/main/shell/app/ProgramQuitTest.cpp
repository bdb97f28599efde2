#include <gtest/gtest.h>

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
    }

    void start(const QString& program) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
        app.setProcessEnvironment(environment);
        app.start(program, {});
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

TEST_F(ProgramQuitTest, WithTheWindowOpen) {
    start(QUORVEL_PROGRAM);
    terminateAndExpectASavedEnd();
}

// A bundle unpacked outside /opt/Quorvel offers, in an alert, to move itself there; the alert
// waits for an answer that never comes. The session's quit still ends the program.
TEST_F(ProgramQuitTest, WithAnAlertWaitingForAnAnswer) {
    TempFolder bundle;
    for (const char* folder : {"bin", "libexec", "share/quorvel"}) std::filesystem::create_directories(bundle / folder);
    const std::string program = bundle / "bin/quorvel";
    std::error_code linked;
    std::filesystem::create_hard_link(QUORVEL_PROGRAM, program, linked);
    if (linked) std::filesystem::copy_file(QUORVEL_PROGRAM, program);
    start(QString::fromStdString(program));
    // The offer comes half a second after the start; the program is given a second for it.
    processEventsUntil([] { return false; }, 1.0);
    ASSERT_EQ(app.state(), QProcess::Running);
    terminateAndExpectASavedEnd();
}

}  // namespace
}  // namespace quorvel::test
