#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/main/shell/app/FakeStatusNotifierWatcher.h"
#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/support/ProtectedCopy.h"
#include "tests/support/SourceTree.h"
#include "tests/support/VirtualXDisplay.h"

namespace quorvel::test {
namespace {

/// A virtual X display of the test's own, kept from resetting between clients.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
        if (!server_.waitForStarted(5000)) return;
        while (!server_.canReadLine() && server_.waitForReadyRead(10000)) {
        }
        const QString number = QString::fromUtf8(server_.readLine()).trimmed();
        if (!number.isEmpty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        server_.terminate();
        if (!server_.waitForFinished(3000)) server_.kill();
        server_.waitForFinished(1000);
    }
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

/// The whole desktop program on a virtual display and a private bus, with a fake panel and the
/// real filter daemon (fed no flows) behind a socket in a temporary folder. The program runs from
/// a bundle of its own in a folder only root can write, as installed: the daemon talks to no other.
class DesktopEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
        if (QStandardPaths::findExecutable("xwininfo").isEmpty()) GTEST_SKIP() << "xwininfo is not installed";
        // The daemon talks only to a program root owns, and the program only to a daemon run by root.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        bundle = test::protectedCopyOf(QUORVEL_PROGRAM, "bin/quorvel");
        if (bundle.problem) GTEST_SKIP() << *bundle.problem;
        program = QString::fromStdString(bundle.program);
        std::filesystem::create_directory(bundle.folder->file("share"));
        std::filesystem::copy(sourcePath("resources"), bundle.folder->file("share/quorvel"),
                              std::filesystem::copy_options::recursive);
        display = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display->name().isEmpty());
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(watcher.registerOn(panel));

        std::filesystem::create_directories(temp / "run");
        std::filesystem::permissions(temp / "run", std::filesystem::perms::owner_all);
        std::ofstream(configPath) << R"({"enabled":true,"providerConfiguration":)"
                                     R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";
        filter.setProcessChannelMode(QProcess::SeparateChannels);
        filter.start(QUORVEL_FILTER_PROGRAM, {"--socket", QString::fromStdString(socketPath), "--config",
                                              QString::fromStdString(configPath), "--app", program, "--driver",
                                              "none"});
        ASSERT_TRUE(filterSays("FilterDataProvider active")) << filterLog.toStdString();
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(3000);
        }
        if (filter.state() != QProcess::NotRunning) {
            filter.terminate();
            if (!filter.waitForFinished(5000)) filter.kill();
        }
        QDBusConnection::disconnectFromBus("panel");
    }

    bool filterSays(const QString& text, double seconds = 10) {
        return processEventsUntil(
            [&] {
                filterLog += QString::fromUtf8(filter.readAllStandardError());
                return filterLog.contains(text);
            },
            seconds);
    }

    void startApp() {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display->name());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("XDG_DATA_HOME", QString::fromStdString(temp / "data"));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(temp / "config"));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(temp / "run"));
        app.setProcessEnvironment(environment);
        app.start(program, {"--filter-socket", QString::fromStdString(socketPath), "--filter-config",
                            QString::fromStdString(configPath)});
    }

    /// Whether one of the program's own top-level windows (they carry its class) is on screen.
    bool popoverIsViewable() {
        QProcess lister;
        runServing(lister, "xwininfo", {"-display", display->name(), "-root", "-children"});
        for (const QString& line : QString::fromUtf8(lister.readAllStandardOutput()).split('\n')) {
            if (!line.contains("(\"quorvel\" \"Quorvel\")")) continue;
            QProcess window;
            runServing(window, "xwininfo", {"-display", display->name(), "-id", line.trimmed().section(' ', 0, 0)});
            if (window.readAllStandardOutput().contains("Map State: IsViewable")) return true;
        }
        return false;
    }

    std::string setFilterStatus(const QString& code) {
        QProcess gdbus;
        const int rc = runServing(gdbus, "gdbus",
                                  {"call", "--address", bus.address(), "--dest", "com.tarnwyk.Quorvel", "--object-path",
                                   "/com/tarnwyk/Quorvel", "--method", "org.freedesktop.DBus.Properties.Set",
                                   "com.tarnwyk.Quorvel.Scripting", "filterStatus", "<'" + code + "'>"});
        return rc == 0 ? "ok" : gdbus.readAllStandardError().toStdString();
    }

    ProtectedCopy bundle;
    QString program;
    TempFolder temp;
    std::string socketPath = temp / "filter.sock";
    std::string configPath = temp / "filter.json";
    std::unique_ptr<VirtualDisplay> display;
    PrivateBus bus;
    QDBusConnection panel = bus.connect("panel");
    FakeStatusNotifierWatcher watcher;
    QProcess filter;
    QString filterLog;
    QProcess app;
};

TEST_F(DesktopEndToEndTest, TrayItemPopoverAndAnOrderlyQuit) {
    QElapsedTimer launch;
    launch.start();
    startApp();
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.registered().empty(); }))
        << app.readAllStandardError().toStdString();
    std::printf("launch to tray item registered: %lld ms\n", static_cast<long long>(launch.elapsed()));

    // The program finds the filter enabled, connects and pushes its policy.
    ASSERT_TRUE(filterSays("Quorvel policy updated: filtering off")) << filterLog.toStdString();
    ASSERT_EQ(setFilterStatus("on"), "ok");
    ASSERT_TRUE(filterSays("Quorvel policy updated: filtering on")) << filterLog.toStdString();

    // Ctrl+Alt+T, typed as a keyboard would, flips filtering off and on again.
    XClient keyboard(display->name().toStdString());
    for (const char* now : {"off", "on"}) {
        filterLog.clear();
        keyboard.typeChord({XK_Control_L, XK_Alt_L, XK_t});
        ASSERT_TRUE(filterSays(QString("Quorvel policy updated: filtering ") + now))
            << filterLog.toStdString() << app.readAllStandardError().toStdString();
    }

    // A click on the panel's icon opens the popover; the call goes to the item's own connection.
    const auto item = watcher.registered().front();
    EXPECT_FALSE(popoverIsViewable());
    panel.asyncCall(QDBusMessage::createMethodCall(item.busName, item.path, "org.kde.StatusNotifierItem", "Activate")
                    << 20 << 20);
    EXPECT_TRUE(processEventsUntil([&] { return popoverIsViewable(); }));

    // Quitting as the session does: the filter gets the all-off policy, the state is saved.
    filterLog.clear();
    QElapsedTimer quit;
    quit.start();
    app.terminate();
    ASSERT_TRUE(processEventsUntil([&] { return app.state() == QProcess::NotRunning; }));
    std::printf("SIGTERM to exit, the all-off policy and the final save included: %lld ms\n",
                static_cast<long long>(quit.elapsed()));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(filterSays("Quorvel policy updated: filtering off, 0 allowed paths")) << filterLog.toStdString();
    QFile state(QString::fromStdString(temp / "data/Quorvel/state.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_TRUE(state.readAll().contains("\"lastFilteringEnabled\":true"));
}

}  // namespace
}  // namespace quorvel::test
