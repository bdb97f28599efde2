/*
 * Reads and writes the scripting properties over a real D-Bus connection and compares the answers
 * with the store behind them. Calls go out through a separate gdbus process to an object
 * registered by the fixture in this one, so events have to be served while each call is under way.
 * Changes travel the other way: the store's announcements wait on virtual-time queues until
 * drained, then reach a listener on a second connection as PropertiesChanged signals.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include "main/shell/app/ScriptingObject.h"
#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

/// Keeps every PropertiesChanged the scripting object sends, as "name=value" texts per signal.
class ChangeListener final : public QObject {
    Q_OBJECT
public:
    // The empty service name accepts the signal from any sender; the object path, interface and
    // signal name do the narrowing.
    explicit ChangeListener(QDBusConnection connection) : connection_(std::move(connection)) {
        connection_.connect(QString(), busName::path, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                            SLOT(changed(QString, QVariantMap, QStringList)));
    }
    std::vector<std::vector<std::string>> signals_;

public slots:
    // Signals about other interfaces on the same path are dropped, and so are those that list
    // invalidated names instead of only new values.
    void changed(const QString& interface, const QVariantMap& values, const QStringList& invalidated) {
        if (interface != busName::scripting || !invalidated.isEmpty()) return;
        std::vector<std::string> texts;
        for (auto it = values.begin(); it != values.end(); ++it) {
            texts.push_back(it.key().toStdString() + "=" + it.value().toString().toStdString());
        }
        signals_.push_back(texts);
    }

private:
    QDBusConnection connection_;
};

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
        // The key that remembered() looks up, so states stored for the current network can be seen
        // there.
        store.currentNetworkKey = "wifi:Home";
        object.setProperties(scripting, state.center);
        ASSERT_TRUE(object.registerOn(connection));
    }
    // Qt keeps named connections for the whole process; dropping both names lets the next test use
    // them again for its own bus.
    void TearDown() override {
        QDBusConnection::disconnectFromBus("scripting-test");
        QDBusConnection::disconnectFromBus("listener");
    }

    /// gdbus's answer, or "error: ..." when the call failed.
    std::string gdbus(const QString& method, const QStringList& arguments) {
        QProcess process;
        QStringList args{"call", "--address", bus.address(), "--dest", busName::service, "--object-path", busName::path,
                         "--method", "org.freedesktop.DBus.Properties." + method, busName::scripting};
        // The object being called lives in this process, so a plain blocking wait for gdbus would
        // hold up the very answer it waits for.
        const int code = test::runServing(process, "gdbus", args + arguments);
        if (code != 0) return "error: " + process.readAllStandardError().trimmed().toStdString();
        return process.readAllStandardOutput().trimmed().toStdString();
    }
    std::string get(const QString& property) { return gdbus("Get", {property}); }
    std::string set(const QString& property, const QString& value) {
        // Set takes a variant, which gdbus reads in GVariant text form: "work" is passed as
        // <'work'>. A value containing a single quote would break that text.
        return gdbus("Set", {property, "<'" + value + "'>"});
    }
    // No entry for the network gives nullopt, which keeps "nothing remembered" apart from
    // "remembered as off".
    std::optional<bool> remembered() const {
        const auto& states = store.settings.rememberedNetworkStates;
        const auto it = states.find("wifi:Home");
        return it == states.end() ? std::nullopt : std::optional<bool>(it->second);
    }

    // Members are destroyed in reverse order, so the bus outlives its connections and the store
    // outlives the scripting properties that refer to it.
    test::PrivateBus bus;
    QDBusConnection connection = bus.connect("scripting-test");
    QDBusConnection other = bus.connect("listener");
    test::VirtualTime time;
    test::StoreOnQueue state{time.makeQueue(), time.makeQueue()};
    QuorvelStore& store = state.store;
    ScriptingProperties scripting{store};
    ApplicationBusObject object{[] {}};
};

TEST_F(ScriptingBusTest, FilterStatusWithAndWithoutNetworkMemory) {
    EXPECT_EQ(get("filterStatus"), "(<'off'>,)");
    // The padded four-character code turns filtering on but stores nothing for the network; "offr"
    // and "onr" below also store the state under wifi:Home.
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
    // A code that profileType knows is still unknown to filterStatus. The call itself succeeds
    // either way, so only the store shows that nothing changed.
    EXPECT_EQ(set("filterStatus", "manu"), "()");
    EXPECT_TRUE(store.isFilteringEnabled);
}

TEST_F(ScriptingBusTest, ProfileAndProfileType) {
    // The name matches "Work" whatever its case, and choosing a profile also moves profileType to
    // manual.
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

TEST_F(ScriptingBusTest, EveryChangedPropertyIsAnnouncedWhateverChangedIt) {
    ChangeListener listener(other);
    // The listener's match rule reaches the bus before anything is sent.
    ASSERT_EQ(get("profileType"), "(<'auto'>,)");
    // Each round first drains the virtual queues, then lets Qt deliver what arrived from the bus.
    // The count is a running total since the start of the test, and the wait gives up after 5
    // seconds.
    const auto announced = [&](std::size_t count) {
        return test::processEventsUntil([&] {
            time.drain();
            return listener.signals_.size() >= count;
        }, 5);
    };

    // A script's write.
    EXPECT_EQ(set("filterStatus", "on"), "()");
    ASSERT_TRUE(announced(1));
    EXPECT_EQ(listener.signals_[0], std::vector<std::string>{"filterStatus=on"});

    // The popover's switch, the Profiles pane's mode and a profile chosen in the popover.
    store.setFilteringEnabled(false, true, true);
    ASSERT_TRUE(announced(2));
    EXPECT_EQ(listener.signals_[1], std::vector<std::string>{"filterStatus=off"});
    // Manual mode with no profile selected leaves the profile's name as it was, so only the mode
    // is announced.
    store.updateSettings([](AppSettings& s) {
        s.profileSwitchMode = ProfileSwitchMode::manual;
        s.manualSelectedProfileID = std::nullopt;
    });
    ASSERT_TRUE(announced(3));
    EXPECT_EQ(listener.signals_[2], std::vector<std::string>{"profileType=manu"});
    // The last profile is the "Work" added in SetUp. The mode is manual already, so only the name
    // changes.
    store.selectManualProfile(store.profiles.back().id);
    ASSERT_TRUE(announced(4));
    EXPECT_EQ(listener.signals_[3], std::vector<std::string>{"profile=Work"});

    // An announcement that changed none of the three sends nothing; a script's write of two
    // properties at once sends both in one signal.
    store.updateSettings([](AppSettings& s) { s.showSpeedInMenuBar = !s.showSpeedInMenuBar; });
    EXPECT_EQ(set("filterStatus", "maybe"), "()");
    // No drain comes between these two calls, so both changes fall into one announcement.
    store.selectProfileByName(store.defaultProfile().name);
    store.setFilteringEnabled(true, true, false);
    ASSERT_TRUE(announced(5));
    // The wait is content with five or more; the exact count shows that neither the speed setting
    // nor the unknown code sent a signal of its own.
    EXPECT_EQ(listener.signals_.size(), 5u);
    // QVariantMap iterates in key order, so filterStatus precedes profile although the profile was
    // changed first.
    EXPECT_EQ(listener.signals_[4], (std::vector<std::string>{"filterStatus=on", "profile=" + store.defaultProfile().name}));
}

}  // namespace
}  // namespace quorvel::shell

#include "ScriptingBusTest.moc"
