#include <gtest/gtest.h>

#include "tests/main/engines/FirewallFixture.h"

namespace quorvel::test {
namespace {

using Status = engines::FirewallEnforcementStatus;

/// A controller that found the filter enabled and whose service answered its first ping.
class FirewallPushTest : public FirewallFixture {
protected:
    void SetUp() override {
        start();
        activateMonitoredProfile(10, DataLimitUnit::mb);
        store->apps["/usr/bin/wget"] = AppEntry{.id = "/usr/bin/wget", .name = "wget", .path = "/usr/bin/wget"};
        settle();
        configureEnabled();
        startEngine();
        answerPing();
        ASSERT_EQ(engine->status(), Status::activeHelperDaemon());
        sentBefore = policiesSent().size();
    }

    TrafficProfile& work() { return store->profiles.back(); }
    void tick(bool zero = false) {
        engine->syncState({}, {}, zero);
        time.drain();
    }
    std::size_t newSends() const { return policiesSent().size() - sentBefore; }

    std::size_t sentBefore = 0;
};

TEST_F(FirewallPushTest, SendsOnlyWhatChanged) {
    tick();
    const auto afterFirst = newSends();
    tick();
    tick();
    EXPECT_EQ(newSends(), afterFirst);

    store->setAppAllowed("/usr/bin/wget", true);
    time.drain();  // the store's announcement reaches the controller
    ASSERT_EQ(newSends(), afterFirst + 1);
    const auto policy = policiesSent().back();
    EXPECT_EQ(policy.allowedPaths, std::vector<std::string>{"/usr/bin/wget"});
    EXPECT_TRUE(policy.enabled);

    // The quota moves the signature only when it crosses a step.
    work().usedBytes = 10000000 - 1234567;
    tick();
    const auto atStep = newSends();
    work().usedBytes = 10000000 - 1200000;
    tick();
    EXPECT_EQ(newSends(), atStep);
    work().usedBytes = 10000000 - 999999;
    tick();
    EXPECT_EQ(newSends(), atStep + 1);
    EXPECT_EQ(policiesSent().back().remainingQuotaBytes, 999999);
}

TEST_F(FirewallPushTest, NothingIsSentWhileNotAuthorised) {
    engine->uninstallHelper(nullptr);
    time.drain();
    manager.delegate()->requestDidFinish(0);
    const auto connectionsBefore = connections.size();
    const auto sends = policiesSent().size();
    store->setAppAllowed("/usr/bin/wget", true);
    time.drain();
    tick(true);
    EXPECT_EQ(policiesSent().size(), sends);
    EXPECT_EQ(connections.size(), connectionsBefore);
}

TEST_F(FirewallPushTest, AFailedSendOrALostServiceSendsAgain) {
    tick();
    // The send fails after the fact: the next tick sends the same policy again.
    auto sent = connection().callsNamed("updatePolicy");
    sent.back().error("Connection reset by peer");
    const auto before = newSends();
    tick();
    EXPECT_EQ(newSends(), before + 1);

    // The service restarted: the connection was interrupted and the policy goes out again.
    connection().onInterrupted();
    time.drain();
    tick();
    EXPECT_EQ(newSends(), before + 2);
    EXPECT_EQ(connections.size(), 1u);

    // An invalidated connection is dropped; the next send makes a new one.
    connection().invalidate();
    time.drain();
    EXPECT_FALSE(engine->hasConnection());
    store->setAppAllowed("/usr/bin/wget", true);
    time.drain();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connection().callsNamed("updatePolicy").size(), 1u);
}

TEST_F(FirewallPushTest, LivenessDecidesOnceByAnswerErrorOrTimeout) {
    // An answer makes the service active and sends the policy again.
    engine->verifyExtensionLiveness();
    time.drain();
    stateChanges = 0;
    const auto before = newSends();
    answerPing();
    EXPECT_EQ(engine->status(), Status::activeHelperDaemon());
    EXPECT_EQ(newSends(), before + 1);
    EXPECT_EQ(stateChanges, 1);
    time.advance(3);  // the time-out finds the decision taken
    EXPECT_EQ(engine->status(), Status::activeHelperDaemon());

    // A ping that fails decides at once.
    engine->verifyExtensionLiveness();
    time.drain();
    connection().callsNamed("ping").back().error("Connection refused");
    time.drain();
    EXPECT_EQ(engine->status(), Status::needsHelperUpgrade());
    EXPECT_FALSE(engine->isAuthorizedForPF());
    const auto stopped = policiesSent().size();
    store->setAppAllowed("/usr/bin/wget", true);
    time.drain();
    EXPECT_EQ(policiesSent().size(), stopped);

    // No answer within 2.5 s; an answer after that changes nothing.
    engine->checkInstalledHelper();
    time.drain();
    ASSERT_TRUE(engine->isAuthorizedForPF());
    time.advance(2.4);
    EXPECT_EQ(engine->status(), Status::activeHelperDaemon());
    time.advance(0.1);
    EXPECT_EQ(engine->status(), Status::needsHelperUpgrade());
    answerPing();
    EXPECT_EQ(engine->status(), Status::needsHelperUpgrade());
}

TEST_F(FirewallPushTest, ReportsReachTheStoreOnTheMainQueue) {
    connection().report("didBlockApp", {{"executablePath", "/usr/bin/wget"}, {"processName", "wget"}});
    EXPECT_EQ(store->blockedAttemptsTotal, 0);  // not before the main queue runs it
    appsUpdates = 0;
    time.drain();
    EXPECT_EQ(store->blockedAttemptsTotal, 1);
    EXPECT_TRUE(store->apps.at("/usr/bin/wget").lastBlockedAttemptDate.has_value());
    EXPECT_GE(appsUpdates, 1);

    connection().report("didHitDataLimit");
    time.drain();
    EXPECT_TRUE(work().lockdownActive);
    EXPECT_EQ(work().usedBytes, work().limitBytes());
}

TEST_F(FirewallPushTest, QuittingSendsTheAllOffPolicyAndForgetsTheSignature) {
    tick();
    const auto before = policiesSent().size();
    engine->clearAllRulesOnQuit();
    ASSERT_EQ(policiesSent().size(), before + 1);  // on the caller's thread, not the queue
    const auto off = policiesSent().back();
    EXPECT_EQ(off, FilterPolicy{});
    EXPECT_TRUE(off.alwaysAllowedPrefixes.empty());
    EXPECT_EQ(off.remainingQuotaBytes, -1);
    EXPECT_EQ(engine->lastPolicySignature(), "");
    tick();
    EXPECT_EQ(policiesSent().size(), before + 2);
}

}  // namespace
}  // namespace quorvel::test
