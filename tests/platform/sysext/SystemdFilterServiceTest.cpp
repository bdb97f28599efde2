/*
 * Drives a SystemdFilterService against a fake systemd on a private message bus and checks two
 * things: the outcome a caller hears and the bus calls made to get there. The fixture brings up
 * the bus, then the fake, then the service with the same address. A request goes in from the test
 * thread with a fresh delegate; its callbacks append to an Events log under a mutex, and the test
 * blocks on that log until an outcome shows up. Settings on the fake, such as requireApproval,
 * must be in place before the request is submitted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/dispatch/SerialQueue.h"
#include "platform/sysext/SystemdFilterService.h"
#include "shared/FilterIdentifiers.h"
#include "tests/platform/sysext/FakeSystemd.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

namespace quorvel::sysext {
namespace {

/// What happened on the service's threads, which a test waits for (at most 10 s).
class Events {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    // Searches the whole history, not just new entries, so an event added before the wait began is
    // found too. False means ten seconds passed without it.
    bool waitFor(const std::string& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    /// Waits until `done` holds for the events so far; returns them.
    std::vector<std::string> waitUntil(const std::function<bool(const std::string&)>& done) {
        std::unique_lock lock(mutex_);
        // The result of the wait is dropped: after a time-out the caller gets the events so far,
        // and its comparison fails showing them.
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return std::any_of(events_.begin(), events_.end(), done); });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

struct RecordingDelegate final : ExtensionRequestDelegate {
    ReplacementAction actionForReplacing(const std::string&, const std::string&) override {
        return ReplacementAction::replace;
    }
    void requestNeedsUserApproval() override { events.add("approval"); }
    void requestDidFinish(int) override { events.add("finished"); }
    void requestDidFail(const std::string& text) override { events.add("failed " + text); }
    Events events;
};

/// The service against a fake systemd on a private bus: nothing here reaches the machine's own.
class SystemdFilterServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a bus address no fake is created, hence the null check before ready() below.
        // GTEST_SKIP returns from SetUp, so service stays null and the test body does not run.
        if (!bus.address().empty()) systemd = std::make_unique<test::FakeSystemd>(bus.address());
        if (!systemd || !systemd->ready()) GTEST_SKIP() << "no private message bus (dbus-daemon) available";
        SystemdFilterService::Options options;
        options.busAddress = bus.address();
        options.configurationPath = (folder / "filter.json");
        options.callTimeout = 10;
        service = std::make_unique<SystemdFilterService>(main, options);
    }

    /// The request's outcome: "finished" or "failed …", after any "approval".
    std::vector<std::string> outcome(const std::function<void(std::weak_ptr<ExtensionRequestDelegate>)>& submit) {
        // This shared_ptr has to live until the wait is over, because submit receives only a
        // weak_ptr, which does not keep the delegate alive.
        auto delegate = std::make_shared<RecordingDelegate>();
        submit(delegate);
        return delegate->events.waitUntil([](const std::string& e) { return e == "finished" || e.starts_with("failed"); });
    }
    std::vector<std::string> activate() {
        return outcome([&](auto d) { service->submitActivation(kQuorvelExtensionBundleID, d); });
    }
    std::optional<std::string> saved(const FilterConfiguration& configuration) {
        Events events;
        std::optional<std::string> error;
        service->save(configuration, [&](std::optional<std::string> e) {
            // Stored before the event is added: the mutex inside Events makes the value visible to
            // the test thread once it sees "done".
            error = e;
            events.add("done");
        });
        EXPECT_TRUE(events.waitFor("done"));
        return error;
    }

    // Members are destroyed from the bottom up: the service goes before the queue and the bus it
    // was given, and the folder, whose path the bus was given, goes last.
    test::TempFolder folder;
    test::PrivateBus bus{folder.path()};
    std::unique_ptr<test::FakeSystemd> systemd;
    dispatch::SerialQueue main{"test-main"};
    std::unique_ptr<SystemdFilterService> service;
};

TEST_F(SystemdFilterServiceTest, ActivationAsksOnceThenEnablesAndStarts) {
    // Each of the two methods is refused at first and repeated as interactive, so four calls are
    // recorded, yet the delegate hears "approval" once.
    systemd->requireApproval = true;
    EXPECT_EQ(activate(), (std::vector<std::string>{"approval", "finished"}));
    EXPECT_EQ(systemd->calls(), (std::vector<std::string>{
                                    "EnableUnitFiles quorvel-filter.service",
                                    "EnableUnitFiles quorvel-filter.service (interactive)",
                                    "StartUnit quorvel-filter.service",
                                    "StartUnit quorvel-filter.service (interactive)",
                                }));
}

TEST_F(SystemdFilterServiceTest, FailuresCarryTheSystemsText) {
    systemd->setJobResult("failed");
    EXPECT_EQ(activate(), std::vector<std::string>{"failed Job for quorvel-filter.service ended with result 'failed'"});

    systemd->setJobResult("done");
    systemd->requireApproval = true;
    systemd->denyApproval = true;
    EXPECT_EQ(activate(), (std::vector<std::string>{"approval", "failed Access denied"}));

    EXPECT_EQ(outcome([&](auto d) { service->submitActivation("com.example.Other", d); }),
              std::vector<std::string>{"failed No filter service is named com.example.Other."});
}

TEST_F(SystemdFilterServiceTest, SilentRefreshOnlyLooksAndDeactivationStopsThenDisables) {
    const auto silent = [&] {
        return outcome([&](auto d) { service->submitSilentActivation(kQuorvelExtensionBundleID, d); });
    };
    systemd->requireApproval = true;  // a silent request must never need it
    EXPECT_EQ(silent(), std::vector<std::string>{"finished"});
    systemd->setActiveState("failed");
    EXPECT_EQ(silent(), std::vector<std::string>{"failed quorvel-filter.service is failed"});
    systemd->setActiveState(std::nullopt);
    EXPECT_EQ(silent(), std::vector<std::string>{"failed quorvel-filter.service is not loaded"});
    // Three requests, three lookups: a single enable, start or interactive call among them would
    // break this comparison.
    EXPECT_EQ(systemd->calls(), std::vector<std::string>(3, "GetUnit quorvel-filter.service"));

    // With approval still required, calls would be repeated as interactive, as in activation, and
    // the last two entries would no longer be the stop and the disable.
    systemd->requireApproval = false;
    EXPECT_EQ(outcome([&](auto d) { service->submitDeactivation(kQuorvelExtensionBundleID, d); }),
              std::vector<std::string>{"finished"});
    // One copy is kept so that both iterators below belong to the same vector.
    const auto calls = systemd->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"StopUnit quorvel-filter.service", "DisableUnitFiles quorvel-filter.service"}));
}

TEST_F(SystemdFilterServiceTest, ConfigurationIsWrittenOnlyThroughTheFixedUnits) {
    EXPECT_EQ(saved(quorvelFilterConfiguration(true)), std::nullopt);
    EXPECT_EQ(saved(quorvelFilterConfiguration(false)), std::nullopt);
    auto other = quorvelFilterConfiguration(true);
    other.providerConfiguration->filterDataProviderBundleIdentifier = "com.example.Other";
    EXPECT_EQ(saved(other), "Only Quorvel's own filter configuration can be saved.");

    Events events;
    service->remove([&](std::optional<std::string> error) { events.add(error ? *error : "removed"); });
    EXPECT_TRUE(events.waitFor("removed"));
    // Four operations but three calls: the refused save started no unit.
    EXPECT_EQ(systemd->calls(), (std::vector<std::string>{
                                    "StartUnit quorvel-filter-config@enable.service",
                                    "StartUnit quorvel-filter-config@disable.service",
                                    "StartUnit quorvel-filter-config@remove.service",
                                }));
}

TEST_F(SystemdFilterServiceTest, LoadReadsTheFileMissingMeaningOff) {
    const auto load = [&] {
        Events events;
        std::pair<std::optional<std::string>, FilterConfiguration> result;
        service->load([&](std::optional<std::string> error, FilterConfiguration configuration) {
            result = {error, configuration};
            events.add("loaded");
        });
        EXPECT_TRUE(events.waitFor("loaded"));
        return result;
    };
    EXPECT_EQ(load(), std::make_pair(std::optional<std::string>(), FilterConfiguration{}));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before load() reads it.
    std::ofstream((folder / "filter.json")) << encodeFilterConfiguration(quorvelFilterConfiguration(true));
    EXPECT_EQ(load().second, quorvelFilterConfiguration(true));
    // Opening the stream again truncates the file, so only this text is left; it parses as JSON
    // but has a string for enabled.
    std::ofstream((folder / "filter.json")) << "{\"enabled\":\"yes\"}";
    const auto broken = load().first;
    ASSERT_TRUE(broken.has_value());
    EXPECT_TRUE(broken->starts_with("The filter configuration " + (folder / "filter.json") + " is not valid"));
}

TEST(SystemdFilterServiceWithoutBusTest, RequestsFailWithTheReason) {
    test::TempFolder folder;
    dispatch::SerialQueue main{"test-main"};
    SystemdFilterService::Options options;
    // The folder is new and holds no such socket, so connecting fails with ENOENT, whose text ends
    // the message expected below. The constructor still returns; the reason reaches the delegate
    // of the first request.
    options.busAddress = "unix:path=" + (folder / "no-bus");
    SystemdFilterService service(main, options);
    auto delegate = std::make_shared<RecordingDelegate>();
    service.submitActivation(kQuorvelExtensionBundleID, delegate);
    ASSERT_TRUE(delegate->events.waitFor("failed Cannot connect to the system bus: No such file or directory"));
}

}  // namespace
}  // namespace quorvel::sysext
