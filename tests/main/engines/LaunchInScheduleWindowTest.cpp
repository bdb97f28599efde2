// A launch inside a schedule window, with the real store, network monitor and scheduler on virtual
// time, started in the order the application starts them.

#include <gtest/gtest.h>

#include "main/engines/NetworkDerivation.h"
#include "main/engines/NetworkMonitor.h"
#include "main/engines/SchedulerEngine.h"
#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/EngineFakes.h"
#include "tests/main/engines/NetworkFakes.h"

namespace quorvel::test {
namespace {

const netmon::InterfaceFacts kWifi{"wlp2s0", "Wi-Fi", true, false};

netmon::NetworkFacts wifi(const std::string& ssid) {
    return {"wlp2s0", "11111111-aaaa", ssid, std::vector{kWifi}, netmon::MeteredState::unknown};
}

class LaunchInScheduleWindowTest : public StoreFixture {
protected:
    /// 2026-05-11 is a Monday.
    Date monday(int hour, int minute) const { return calendar.date(2026, 5, 11, hour, minute, 0); }

    /// The state file of the last run: filtering off, a window Monday 9:00 to 10:00, and the
    /// networks remembered as given. Then the launch at `date` on the network of `facts`.
    void launchAt(Date date, const netmon::NetworkFacts& facts, std::map<std::string, bool> remembered) {
        start();
        store->isFilteringEnabled = false;
        store->schedules = {ScheduledActivation(Uuid::random(), 0, 9 * 12, 10 * 12, std::nullopt, std::nullopt)};
        store->settings.schedulerEnabled = true;
        store->settings.rememberedNetworkStates = std::move(remembered);
        time.setWallTime(date);
        networkFacts.facts = facts;

        access = std::make_unique<quorvel::engines::StoreNetworkAccess>(*store);
        scheduler = std::make_unique<quorvel::engines::SchedulerEngine>(
            quorvel::engines::SchedulerEngine::Dependencies{main, *store, calendar, center, jumps});
        monitor = std::make_unique<quorvel::engines::NetworkMonitor>(
            quorvel::engines::NetworkMonitor::Dependencies{main, work, networkFacts, changes, session, *access});
        monitor->start();
        monitor->whenNetworkKnown([this] {
            store->setScheduler(scheduler.get());
            scheduler->start();
        });
        time.drain();
    }

    void quit() {
        store->setScheduler(&engines);
        monitor.reset();
        scheduler.reset();
        time.drain();
    }

    ManualQueue& work = time.makeQueue();
    quorvel::engines::test::FakeNetworkFacts networkFacts;
    quorvel::engines::test::FakeNetworkChanges changes;
    quorvel::engines::test::FakeSessionActivity session;
    FakeClockJumps jumps;
    std::unique_ptr<quorvel::engines::StoreNetworkAccess> access;
    std::unique_ptr<quorvel::engines::SchedulerEngine> scheduler;
    std::unique_ptr<quorvel::engines::NetworkMonitor> monitor;
};

TEST_F(LaunchInScheduleWindowTest, ANetworkThatTurnsFilteringOnKeepsItOnAfterTheWindow) {
    const std::string home = quorvel::engines::deriveNetwork(wifi("Home")).key;
    const struct {
        const char* name;
        netmon::NetworkFacts facts;
        std::map<std::string, bool> remembered;
        std::string network;
    } cases[] = {
        {"a metered network", wifi("Pixel 7 Hotspot"), {}, "Pixel 7 Hotspot"},
        {"a network remembered as on", wifi("Home"), {{home, true}}, "Home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines.calls.clear();
        launchAt(monday(9, 30), c.facts, c.remembered);
        EXPECT_TRUE(store->isFilteringEnabled);
        EXPECT_EQ(store->schedulerState, SchedulerButtonState::active("10:00 AM", "Automatic"));
        // The banner names the network that turned filtering on, not the schedule.
        EXPECT_EQ(engines.calls, std::vector<std::string>{"autoswitch on " + c.network});

        time.advance(monday(10, 0).addingSeconds(5).secondsSince(time.now()));
        EXPECT_TRUE(store->isFilteringEnabled) << "it was on before the window, for the network's sake";
        EXPECT_EQ(store->schedulerState, SchedulerButtonState::idle("Mon 9:00 AM"));
        quit();
    }
}

}  // namespace
}  // namespace quorvel::test
