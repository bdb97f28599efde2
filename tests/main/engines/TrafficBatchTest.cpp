/*
 * Feeds hand-made process records straight to the engine's batch step and checks what reaches the
 * fake store and fake firewall, with no sockets, queues or clock involved. A table of cases covers
 * one record at a time: whether it is stored, and with which loopback and blocked-attempt flags.
 * Two further tests look at the firewall call, first at how processes are split into allowed and
 * blocked sets, then at the flag for no user app being allowed. The fakes must be set up before
 * the batch is applied, since the settings, allowed IDs and app list are inputs to it.
 */
#include <gtest/gtest.h>

#include "main/engines/TrafficEngine.h"
#include "tests/main/engines/TrafficFakes.h"

namespace quorvel::engines {
namespace {

using test::FakeFirewall;
using test::FakeStore;

constexpr std::int32_t kOwnPID = 100;
const SocketSummary kLoopback{true, false, false, {}};
const SocketSummary kLocal{false, true, false, {}};
// The peer comes from a range reserved for documentation, so it stands for an external host
// without naming a real one.
const SocketSummary kExternal{false, false, true, {"203.0.113.7"}};
const SocketSummary kLoopbackAndExternal{true, false, true, {"203.0.113.7"}};

// The defaults describe a process that is not allowed while filtering is on, so a case names only
// what differs. Designated initializers must follow declaration order, so moving a field breaks
// the table below.
struct FlagCase {
    const char* name = "";
    std::optional<SocketSummary> sock = std::nullopt;
    std::int64_t moved = 0;
    // Set apart from the bytes moved in this tick, so a case can describe a process that is idle
    // now but had traffic earlier.
    std::int64_t totalBytes = 0;
    std::int32_t pid = 7;
    bool allowed = false;
    bool filtering = true;
    bool suspended = false;
    bool treatLocalAsLoopback = false;
    bool blockLoopbackTraffic = false;
    bool whitelisted = false;
    // expected
    bool recorded = true;
    bool isLoopback = false;
    bool blockedAttempt = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name on failure, so it
// has to stay in the namespace of FlagCase.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class TrafficBatchFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(TrafficBatchFlags, LoopbackBlockedAttemptAndWhatIsRecorded) {
    const auto& c = GetParam();
    FakeStore store;
    FakeFirewall firewall;
    store.filtering = c.filtering;
    store.suspended = c.suspended;
    store.storeSettings.treatLocalAsLoopback = c.treatLocalAsLoopback;
    store.storeSettings.blockLoopbackTraffic = c.blockLoopbackTraffic;
    // The app's ID here equals its path. The second entry makes the match depend on searching the
    // whole list, not just its first element.
    if (c.whitelisted) store.storeSettings.loopbackWhitelistAppIDs = {"other", "/usr/bin/app"};
    if (c.allowed) store.allowedIDs = {"/usr/bin/app"};
    TrafficEngine::ProcessRecord record;
    record.pid = c.pid;
    record.path = "/usr/bin/app";
    record.name = "app";
    record.dIn = c.moved;
    record.totalBytes = c.totalBytes;
    record.sockInfo = c.sock;

    TrafficEngine::applyBatch(kOwnPID, {record}, 1.0, store, firewall);

    // A dropped record still leaves one tick, an empty one. The assertions on size also guard the
    // indexing that follows.
    ASSERT_EQ(store.ticks.size(), 1u);
    ASSERT_EQ(store.ticks[0].size(), c.recorded ? 1u : 0u);
    if (!c.recorded) return;
    EXPECT_EQ(store.ticks[0][0].isLoopback, c.isLoopback);
    EXPECT_EQ(store.ticks[0][0].blockedAttempt, c.blockedAttempt);
}

// Idle external sockets count as an attempt, but idle loopback sockets do not, even with loopback
// blocked: that takes moved bytes too. With 5 bytes moved, a blocked loopback becomes an attempt
// unless the app is whitelisted. One external peer is enough to make a mixed process non-loopback.
// The lambda turns names into test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrafficBatchFlags,
    ::testing::Values(
        FlagCase{.name = "externalIdleIsStillAnAttempt", .sock = kExternal, .blockedAttempt = true},
        FlagCase{.name = "noSocketsButBytes", .moved = 5, .blockedAttempt = true},
        FlagCase{.name = "loopbackWithBytesNotBlockedByDefault", .sock = kLoopback, .moved = 5, .isLoopback = true},
        FlagCase{.name = "loopbackWithBytesWhenLoopbackIsBlocked", .sock = kLoopback, .moved = 5,
                 .blockLoopbackTraffic = true, .isLoopback = true, .blockedAttempt = true},
        FlagCase{.name = "loopbackWhitelisted", .sock = kLoopback, .moved = 5, .blockLoopbackTraffic = true,
                 .whitelisted = true, .isLoopback = true},
        FlagCase{.name = "loopbackIdle", .sock = kLoopback, .blockLoopbackTraffic = true, .isLoopback = true},
        FlagCase{.name = "loopbackAndExternalIsNotLoopback", .sock = kLoopbackAndExternal, .moved = 5,
                 .blockedAttempt = true},
        FlagCase{.name = "localIsNotLoopbackByDefault", .sock = kLocal, .moved = 5, .blockedAttempt = true},
        FlagCase{.name = "localAsLoopback", .sock = kLocal, .moved = 5, .treatLocalAsLoopback = true,
                 .isLoopback = true},
        FlagCase{.name = "filteringOff", .sock = kExternal, .moved = 5, .filtering = false},
        FlagCase{.name = "sessionSuspended", .sock = kExternal, .moved = 5, .suspended = true},
        FlagCase{.name = "ownProcessNeverBlocked", .sock = kExternal, .moved = 5, .pid = kOwnPID},
        FlagCase{.name = "allowedApp", .sock = kExternal, .moved = 5, .allowed = true},
        FlagCase{.name = "idleWithEarlierTrafficRecorded", .totalBytes = 9, .allowed = true},
        FlagCase{.name = "nothingAtAllDropped", .allowed = true, .recorded = false},
        FlagCase{.name = "notAllowedButNothingToShowDropped", .recorded = false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficBatch, ProcessSetsForTheFirewall) {
    FakeStore store;
    FakeFirewall firewall;
    store.allowedIDs = {"/usr/bin/allowed"};
    // An exempt app belongs in neither firewall set, though its traffic is still recorded.
    store.unblockableIDs = {"/usr/bin/exempt"};
    std::vector<TrafficEngine::ProcessRecord> records(4);
    records[0] = {kOwnPID, "/opt/Quorvel/bin/quorvel", "quorvel", 0, 0, 1, std::nullopt};
    records[1] = {7, "/usr/bin/blocked", "blocked", 0, 0, 1, std::nullopt};
    records[2] = {8, "/usr/bin/exempt", "exempt", 0, 0, 1, std::nullopt};
    records[3] = {9, "/usr/bin/allowed", "allowed", 0, 0, 1, std::nullopt};
    TrafficEngine::applyBatch(kOwnPID, records, 1.0, store, firewall);
    ASSERT_EQ(firewall.calls.size(), 1u);
    // The engine's own process is allowed by its PID, as its path is not among the allowed IDs.
    EXPECT_EQ(firewall.calls[0].allowedPIDs, (std::set<std::int32_t>{kOwnPID, 9}));
    EXPECT_EQ(firewall.calls[0].blockedPIDs, (std::set<std::int32_t>{7}));
    EXPECT_EQ(store.calls, (std::vector<std::string>{"begin", "record", "record", "record", "record", "finish"}));
}

TEST(TrafficBatch, ZeroUserAppsAllowedLooksOnlyAtVisibleBlockableApps) {
    using Apps = std::vector<TrafficStoreAccess::AppFlags>;
    // The two flags after the ID mean hidden and blockable. In the third case the allowed app is
    // hidden, so it does not count and the result is true; in the fourth it is visible, so the
    // result is false. With no visible blockable app at all, the result is false as well.
    const struct {
        const char* name;
        Apps apps;
        bool expected;
    } cases[] = {
        {"none listed", {}, false},
        {"only hidden or exempt", {{"a", true, true}, {"b", false, false}}, false},
        {"none of them allowed", {{"a", false, true}, {"c", false, true}, {"ok", true, true}}, true},
        {"one allowed", {{"a", false, true}, {"ok", false, true}}, false},
    };
    for (const auto& c : cases) {
        FakeStore store;
        FakeFirewall firewall;
        store.allowedIDs = {"ok"};
        store.appList = c.apps;
        // The batch is empty, so the expected flag can come only from the store's app list, and
        // the firewall is still called once.
        TrafficEngine::applyBatch(kOwnPID, {}, 1.0, store, firewall);
        ASSERT_EQ(firewall.calls.size(), 1u);
        EXPECT_EQ(firewall.calls[0].zeroUserAppsAllowed, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::engines
