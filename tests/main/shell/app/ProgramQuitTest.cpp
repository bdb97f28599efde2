#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>

#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"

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

/// A name server on 127.0.0.1 that reads every question and answers none: a network that is
/// there but whose resolver never replies.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentNameServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isListening() const { return fd_ >= 0; }
    /// Whether a question arrived within `seconds`.
    bool awaitQuestion(int seconds) const {
        pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
        return ::poll(&waiting, 1, seconds * 1000) == 1;
    }

private:
    int fd_ = -1;
};

// Offline with a name server that never answers, the launch's update check waits in a host
// lookup that the resolver gives up on only after a minute. The session's quit does not wait for it.
TEST(ProgramQuitOffline, WhileTheUpdateCheckWaitsForANameServerThatNeverAnswers) {
    nfqueue::test::ScopedNetworkNamespace offline;
    if (const auto problem = offline.enter()) GTEST_SKIP() << *problem;
    SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.isListening());
    TempFolder home;
    const std::string resolver = home / "resolv.conf";
    std::ofstream(resolver) << "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";

    QProcess app;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    environment.insert("HOME", QString::fromStdString(home.path()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home / "data"));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
    app.setProcessEnvironment(environment);
    // The program reads this resolver configuration in place of the machine's, in a mount
    // namespace of its own; the machine's file is never touched.
    app.setChildProcessModifier([resolver] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(125);
        }
    });
    app.start(QUORVEL_PROGRAM, {});
    ASSERT_TRUE(app.waitForStarted());
    // The launch check asks for the update host four seconds after the start.
    ASSERT_TRUE(nameServer.awaitQuestion(30)) << app.readAllStandardError().toStdString();
    app.terminate();
    const bool ended = app.waitForFinished(10'000);
    if (!ended) app.kill();
    EXPECT_TRUE(ended) << "still running 10 s after the quit request";
    app.waitForFinished(3000);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(home / "data/Quorvel/state.json"));
}

}  // namespace
}  // namespace quorvel::test
