#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "main/shell/app/ScriptingObject.h"
#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

/// The scripting object on a bus of the test's own, driven with `gdbus` as a user would.
class ScriptingBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("gdbus").isEmpty()) GTEST_SKIP() << "gdbus is not installed";
        ASSERT_TRUE(bus.isRunning());
        TrafficProfile work;
        work.id = Uuid::random();
        work.name = "Work";
        store.profiles.push_back(work);
        store.currentNetworkKey = "wifi:Home";
        object.setProperties(scripting);
        ASSERT_TRUE(object.registerOn(connection));
    }
    void TearDown() override { QDBusConnection::disconnectFromBus("scripting-test"); }

    /// gdbus's answer, or "error: ..." when the call failed.
    std::string gdbus(const QString& method, const QStringList& arguments) {
        QProcess process;
        QStringList args{"call", "--address", bus.address(), "--dest", busName::service, "--object-path", busName::path,
                         "--method", "org.freedesktop.DBus.Properties." + method, busName::scripting};
        const int code = test::runServing(process, "gdbus", args + arguments);
        if (code != 0) return "error: " + process.readAllStandardError().trimmed().toStdString();
        return process.readAllStandardOutput().trimmed().toStdString();
    }
    std::string get(const QString& property) { return gdbus("Get", {property}); }
    std::string set(const QString& property, const QString& value) {
        return gdbus("Set", {property, "<'" + value + "'>"});
    }
    std::optional<bool> remembered() const {
        const auto& states = store.settings.rememberedNetworkStates;
        const auto it = states.find("wifi:Home");
        return it == states.end() ? std::nullopt : std::optional<bool>(it->second);
    }

    test::PrivateBus bus;
    QDBusConnection connection = bus.connect("scripting-test");
    test::VirtualTime time;
    test::StoreOnQueue state{time.makeQueue(), time.makeQueue()};
    QuorvelStore& store = state.store;
    ScriptingProperties scripting{store};
    ApplicationBusObject object{[] {}};
};

TEST_F(ScriptingBusTest, FilterStatusWithAndWithoutNetworkMemory) {
    EXPECT_EQ(get("filterStatus"), "(<'off'>,)");
    EXPECT_EQ(set("filterStatus", "on  "), "()");
    EXPECT_TRUE(store.isFilteringEnabled);
    EXPECT_EQ(remembered(), std::nullopt);

    EXPECT_EQ(set("filterStatus", "offr"), "()");
    EXPECT_EQ(get("filterStatus"), "(<'off'>,)");
    EXPECT_EQ(remembered(), false);

    EXPECT_EQ(set("filterStatus", "onr"), "()");
    EXPECT_EQ(get("filterStatus"), "(<'on'>,)");
    EXPECT_EQ(remembered(), true);

    // Unknown codes change nothing.
    EXPECT_EQ(set("filterStatus", "maybe"), "()");
    EXPECT_EQ(set("filterStatus", "manu"), "()");
    EXPECT_TRUE(store.isFilteringEnabled);
}

TEST_F(ScriptingBusTest, ProfileAndProfileType) {
    EXPECT_EQ(set("profile", "work"), "()");
    EXPECT_EQ(get("profile"), "(<'Work'>,)");
    EXPECT_EQ(get("profileType"), "(<'manu'>,)");

    EXPECT_EQ(set("profileType", "none"), "()");
    EXPECT_EQ(get("profileType"), "(<'none'>,)");
    // Neither an unknown name nor an unknown code changes anything.
    const std::string profileBefore = get("profile");
    EXPECT_EQ(set("profile", "No Such Profile"), "()");
    EXPECT_EQ(set("profileType", "automatic"), "()");
    EXPECT_EQ(get("profileType"), "(<'none'>,)");
    EXPECT_EQ(get("profile"), profileBefore);

    EXPECT_EQ(set("profileType", "auto"), "()");
    EXPECT_EQ(get("profileType"), "(<'auto'>,)");
}

}  // namespace
}  // namespace quorvel::shell
