/*
 * Holds the instance lock and answers on a private session bus, then starts the real program with
 * the same bus and data folder. The launched program must call the object here once, exit with 0
 * and leave no state file.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "main/shell/app/ScriptingObject.h"
#include "platform/files/InstanceLock.h"
#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"

namespace quorvel::shell {
namespace {

/// This test plays the running instance; the real program is the second launch.
TEST(SingleInstanceTest, ASecondLaunchTogglesThePopoverOfTheFirstAndExits) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::TempFolder data;
    std::filesystem::create_directory(data / "Quorvel");
    // Kept in scope to the end: the lock has to be held while the second process runs.
    auto lock = files::InstanceLock::take(data / "Quorvel/quorvel.lock");
    ASSERT_TRUE(lock.has_value());

    int reopened = 0;
    QDBusConnection connection = bus.connect("first-instance");
    ApplicationBusObject first([&] { ++reopened; });
    ASSERT_TRUE(first.registerOn(connection));

    QProcess second;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("XDG_DATA_HOME", QString::fromStdString(data.path()));
    second.setProcessEnvironment(environment);
    // The answering object lives in this thread, so its bus calls must be served while the child
    // runs.
    EXPECT_EQ(test::runServing(second, QUORVEL_PROGRAM, {}), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(reopened, 1);
    // The second launch wrote nothing of its own.
    EXPECT_FALSE(std::filesystem::exists(data / "Quorvel/state.json"));
    QDBusConnection::disconnectFromBus("first-instance");
}

}  // namespace
}  // namespace quorvel::shell
