/*
 * Drives the filter's provider with a fake flow driver, fake connections and virtual time.
 * Applications connect and push a policy, flows are then offered for a verdict, and the tests look
 * at the replies, the reports sent back and the log. Judging tracked flows again is put on the
 * enforcement queue, so its effects show only after the test drains that queue. The throttling of
 * reports depends on the same virtual time, which moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include "extension/FilterDataProvider.h"
#include "platform/flowfilter/TestFlowDriver.h"
#include "shared/FilterIdentifiers.h"
#include "shared/StrictJson.h"
#include "tests/extension/FakeConnection.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::extension {
namespace {

using flowfilter::DataVerdict;
using test::FakeConnection;

// The provider is declared after the members its initializer uses, and has to stay there: members
// are initialized from top to bottom and destroyed in reverse.
class FilterDataProviderTest : public ::testing::Test {
protected:
    test::VirtualTime time;
    test::ManualQueue& enforcement = time.makeQueue();
    flowfilter::TestFlowDriver driver;
    flowfilter::ScriptedSourceResolver resolver;
    log::CapturingLogger logger;
    test::FakeListener::Record listenerRecord;
    std::shared_ptr<FilterDataProvider> provider = FilterDataProvider::create({
        .host = driver,
        .resolver = resolver,
        .enforcementQueue = enforcement,
        .clock = time.clock(),
        .logger = logger,
        .makeListener = [this](xpc::ListenerDelegate&) { return std::make_unique<test::FakeListener>(listenerRecord); },
        .rules = VerdictRules{"/opt/Quorvel"},
    });
    // Each flow takes a fresh key, so the path registered with the resolver belongs to that flow
    // alone.
    std::uint64_t nextKey = 1;

    static constexpr std::uint32_t kUser = 1000;

    std::shared_ptr<FakeConnection> connect(std::optional<std::uint32_t> uid = kUser) {
        auto connection = std::make_shared<FakeConnection>();
        // Set before the provider sees the connection, so the uid is right whenever it is asked
        // for.
        connection->uid = uid;
        EXPECT_TRUE(provider->shouldAcceptNewConnection(connection));
        EXPECT_TRUE(connection->resumed);
        return connection;
    }

    // Allows curl and nothing else, which is why the tests use wget and nc as blocked programs.
    // The edit runs last and can override any of these fields.
    static xpc::Json policyArgs(std::function<void(FilterPolicy&)> edit = {}) {
        FilterPolicy p;
        p.enabled = true;
        p.allowedPaths = {"/usr/bin/curl"};
        if (edit) edit(p);
        return protocol::encodePolicy(p);
    }

    // A path of nullopt stands for a program that could not be found. The path is registered
    // before the flow is made, under the same key; the key moves on only afterwards.
    flowfilter::NewFlow flowFrom(std::optional<std::string> path, std::optional<std::uint32_t> uid = kUser) {
        resolver.set(nextKey, std::move(path));
        auto flow = driver.socketFlow(nextKey++);
        flow.origin.uid = uid;
        return flow;
    }

    // The verdict is ignored, so this blocks only if the policy in force refuses the path.
    void blockOnce(const std::string& path, std::optional<std::uint32_t> uid = kUser) {
        provider->handleNewFlow(flowFrom(path, uid));
    }

    std::optional<std::string> startResult() {
        // Tells a completion that never ran from a successful start, which gives nullopt. The
        // completion has to run before startFilter returns.
        std::optional<std::string> result = "not called";
        provider->startFilter([&](std::optional<std::string> error) { result = error; });
        return result;
    }
};

TEST_F(FilterDataProviderTest, StartListensAndAsksForEveryFlow) {
    EXPECT_EQ(startResult(), std::nullopt);
    EXPECT_EQ(listenerRecord.resumed, 1);
    EXPECT_TRUE(provider->isListening());
    ASSERT_EQ(driver.appliedSettings().size(), 1u);
    EXPECT_TRUE(driver.appliedSettings()[0].catchAllFilterData);
    EXPECT_TRUE(driver.appliedSettings()[0].defaultAllow);
    EXPECT_EQ(logger.lines(), (std::vector<log::CapturingLogger::Line>{
                                  {log::Level::info, "Quorvel FilterDataProvider starting..."},
                                  {log::Level::info, "Quorvel FilterDataProvider active (0ms per-app NFQUEUE)."}}));
}

TEST_F(FilterDataProviderTest, FailedStartLeavesNoListenerBehind) {
    driver.failSettings("iptables-restore: exit status 2");
    EXPECT_EQ(startResult(), "iptables-restore: exit status 2");
    EXPECT_EQ(logger.lines().back(),
              (log::CapturingLogger::Line{log::Level::error, "Quorvel applySettings failed: iptables-restore: exit status 2"}));
    // The listener was already up when the settings failed, so the start has to take it down
    // again.
    EXPECT_EQ(listenerRecord.invalidated, 1);
    EXPECT_FALSE(provider->isListening());

    // Now the listener itself fails to resume, and its error is passed on unchanged.
    listenerRecord.failure = "bind: Address in use";
    EXPECT_EQ(startResult(), "bind: Address in use");
    EXPECT_FALSE(provider->isListening());
}

TEST_F(FilterDataProviderTest, UpdateRepliesBeforeTheFlowsAreJudgedAgain) {
    auto app = connect();
    EXPECT_EQ(app->call("updatePolicy", policyArgs()), xpc::Json(true));
    const auto flow = flowFrom("/usr/bin/curl");
    EXPECT_EQ(provider->handleNewFlow(flow).kind, flowfilter::NewFlowVerdict::Kind::filterData);

    EXPECT_EQ(app->call("updatePolicy", policyArgs([](FilterPolicy& p) { p.allowedPaths = {}; })), xpc::Json(true));
    // The reply is back, but the flow still has its old verdict: judging it again waits in the
    // queue until the drain.
    EXPECT_TRUE(driver.flowUpdates().empty());
    EXPECT_TRUE(provider->verdicts().isTracked(flow.id));
    time.drain();
    ASSERT_EQ(driver.flowUpdates().size(), 1u);
    EXPECT_EQ(driver.flowUpdates()[0].verdict.kind, DataVerdict::Kind::drop);
}

TEST_F(FilterDataProviderTest, PingAnswersWhateverThePolicy) {
    auto app = connect();
    EXPECT_EQ(app->call("ping"), xpc::Json(std::string(kQuorvelPingReply)));
    app->call("updatePolicy", policyArgs([](FilterPolicy& p) { p.lockdown = true; p.remainingQuotaBytes = 0; }));
    // Spelled out rather than taken from the constant, so a change to the reply's text shows up
    // here.
    EXPECT_EQ(app->call("ping"), xpc::Json("QuorvelFilterExtension 2.0 OK"));
}

TEST_F(FilterDataProviderTest, BlockedReportsAreThrottledPerExecutable) {
    auto app = connect();
    app->call("updatePolicy", policyArgs());

    blockOnce("/usr/bin/wget");
    // wget is reported at 0 s, suppressed at 0.5 s and reported again at 0.8 s. The suppressed
    // attempt must not restart the interval, or the one 0.3 s after it would be suppressed too. nc
    // has an interval of its own and is reported at once.
    time.advance(0.5);
    blockOnce("/usr/bin/wget");
    blockOnce("/usr/bin/nc");
    time.advance(0.3);
    blockOnce("/usr/bin/wget");
    ASSERT_EQ(app->sentCalls(), (std::vector<std::string>{"didBlockApp", "didBlockApp", "didBlockApp"}));
    EXPECT_EQ(app->sent[0].args, protocol::encodeDidBlockApp("/usr/bin/wget", "wget"));
    EXPECT_EQ(app->sent[1].args, protocol::encodeDidBlockApp("/usr/bin/nc", "nc"));
    EXPECT_EQ(app->sent[2].args, protocol::encodeDidBlockApp("/usr/bin/wget", "wget"));
}

TEST_F(FilterDataProviderTest, ProgramsNobodyFoundAreNotReportedButNotedInTheJournalOnceASecond) {
    auto app = connect();
    auto root = connect(0);
    app->call("updatePolicy", policyArgs());
    // Drops what connecting and pushing the policy may have logged, so the comparisons below see
    // only the dropped flows.
    logger.clear();
    const auto unknown = [&](std::uint16_t port) {
        auto flow = flowFrom(std::nullopt);
        flow.origin.ipProtocol = 17;
        flow.origin.localAddress = "10.0.0.2";
        flow.origin.localPort = port;
        flow.origin.remoteAddress = "203.0.113.7";
        flow.origin.remotePort = 53;
        EXPECT_EQ(provider->handleNewFlow(flow).kind, flowfilter::NewFlowVerdict::Kind::drop);
    };
    // Fifty flows at the same instant: the first is logged at once and the other 49 are held back.
    // A second later one line names the last of them, port 40049, and counts the remaining 48.
    for (std::uint16_t port = 40000; port < 40050; ++port) unknown(port);
    EXPECT_TRUE(app->sent.empty());
    EXPECT_TRUE(root->sent.empty());
    const std::string line = "Quorvel dropped a flow of a program it could not find: protocol 17 10.0.0.2:";
    const auto tail = [](std::uint16_t port) { return std::to_string(port) + " -> 203.0.113.7:53 of uid 1000"; };
    EXPECT_EQ(logger.messages(), std::vector<std::string>{line + tail(40000)});
    time.advance(1.0);
    EXPECT_EQ(logger.messages(),
              (std::vector<std::string>{line + tail(40000), line + tail(40049) + " (48 more dropped)"}));
}

TEST_F(FilterDataProviderTest, ThrottleIgnoresTheWallClock) {
    auto app = connect();
    app->call("updatePolicy", policyArgs());
    blockOnce("/usr/bin/wget");
    // The wall clock goes back an hour. Measured by it, the next report would come before the
    // first one and be held back; by elapsed time a full second has passed.
    time.clock().setWallTime(time.now().addingSeconds(-3600));
    time.advance(1.0);
    blockOnce("/usr/bin/wget");
    EXPECT_EQ(app->sent.size(), 2u);
}

TEST_F(FilterDataProviderTest, BlockReportsGoOnlyToTheBlockedUsersApplicationsAndRoots) {
    auto own = connect(kUser);
    auto other = connect(1001);
    auto root = connect(0);
    // A peer whose user is unknown gets no block reports, since none can be shown to be its own.
    auto unknown = connect(std::nullopt);
    own->call("updatePolicy", policyArgs([](FilterPolicy& p) { p.remainingQuotaBytes = 1000; }));
    // The same executable of two users at once: each user's report is throttled apart.
    blockOnce("/usr/bin/wget", kUser);
    blockOnce("/usr/bin/wget", 1001);
    // A flow without a uid belongs to no particular user, so only root hears of it.
    blockOnce("/usr/bin/nc", std::nullopt);
    const auto wget = protocol::encodeDidBlockApp("/usr/bin/wget", "wget");
    const auto nc = protocol::encodeDidBlockApp("/usr/bin/nc", "nc");
    const auto argsOf = [](const FakeConnection& c) {
        std::vector<xpc::Json> args;
        for (const auto& sent : c.sent) args.push_back(sent.args);
        return args;
    };
    EXPECT_EQ(argsOf(*own), std::vector<xpc::Json>{wget});
    EXPECT_EQ(argsOf(*other), std::vector<xpc::Json>{wget});
    EXPECT_EQ(argsOf(*root), (std::vector<xpc::Json>{wget, wget, nc}));
    EXPECT_TRUE(unknown->sent.empty());

    // The data limit is the policy's, not a user's: every application hears of it.
    const auto flow = flowFrom("/usr/bin/curl");
    const auto later = flowFrom("/usr/bin/curl");
    provider->handleNewFlow(flow);
    provider->handleNewFlow(later);
    // These 1000 bytes use up the whole limit of 1000. This flow is dropped by the returned
    // verdict, so the drain has only the later flow left to update.
    EXPECT_EQ(provider->handleOutboundData(flow.id, 0, 1000, {}).kind, DataVerdict::Kind::drop);
    time.drain();
    for (const auto& c : {own, other, root, unknown}) EXPECT_EQ(c->sentCalls().back(), "didHitDataLimit");
    ASSERT_EQ(driver.flowUpdates().size(), 1u);
    EXPECT_EQ(driver.flowUpdates()[0].id, later.id);
}

TEST_F(FilterDataProviderTest, LosingTheLastApplicationAllowsEverything) {
    auto first = connect();
    auto second = connect();
    first->call("updatePolicy", policyArgs());
    const auto flow = flowFrom("/usr/bin/curl");
    provider->handleNewFlow(flow);
    time.drain();

    // The application that pushed the policy leaves first, yet the policy stays in force while
    // another one is connected.
    first->invalidate();
    EXPECT_EQ(provider->clientCount(), 1u);
    EXPECT_TRUE(provider->policy().snapshot().enabled);

    second->invalidate();
    EXPECT_EQ(provider->clientCount(), 0u);
    EXPECT_FALSE(provider->policy().snapshot().enabled);
    time.drain();
    ASSERT_EQ(driver.flowUpdates().size(), 1u);
    // The flow was tracked under the old policy, so losing the last application has to release it
    // as well.
    EXPECT_EQ(driver.flowUpdates()[0].verdict.kind, DataVerdict::Kind::allow);
}

TEST_F(FilterDataProviderTest, StopResetsThePolicyUntilTheNextPush) {
    EXPECT_EQ(startResult(), std::nullopt);
    auto app = connect();
    app->call("updatePolicy", policyArgs([](FilterPolicy& p) { p.lockdown = true; }));
    logger.clear();

    bool stopped = false;
    provider->stopFilter(9, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(logger.lines().front(),
              (log::CapturingLogger::Line{log::Level::info, "Quorvel FilterDataProvider stopping (reason=9)"}));
    EXPECT_EQ(listenerRecord.invalidated, 1);
    EXPECT_FALSE(provider->policy().snapshot().enabled);
    // The application is cut off, so it pushes again once the filter is back.
    EXPECT_TRUE(app->invalidated);

    EXPECT_EQ(startResult(), std::nullopt);
    // The record is shared by the listeners of both starts, so it counts 2 here.
    EXPECT_EQ(listenerRecord.resumed, 2);
    EXPECT_FALSE(provider->policy().snapshot().enabled);
    // The old connection was invalidated by the stop, so a new one has to bring the policy.
    auto again = connect();
    again->call("updatePolicy", policyArgs());
    EXPECT_TRUE(provider->policy().snapshot().enabled);
}

TEST_F(FilterDataProviderTest, ReportTableIsThinnedOnlyPastTwoHundredEntries) {
    auto app = connect();
    app->call("updatePolicy", policyArgs());
    // Together with late200 this makes 200 entries, which is still within the bound, so nothing is
    // removed although 199 of them are 11 seconds old. late201 makes 201, the old ones go, and the
    // two recent ones stay.
    for (int i = 0; i < 199; ++i) blockOnce("/usr/bin/tool" + std::to_string(i));
    time.advance(11);
    blockOnce("/usr/bin/late200");
    EXPECT_EQ(provider->reportThrottleSize(), 200u);
    blockOnce("/usr/bin/late201");
    EXPECT_EQ(provider->reportThrottleSize(), 2u);
    // Thinning the table costs no report: 199 and 2 make 201.
    EXPECT_EQ(app->sent.size(), 201u);
}

TEST_F(FilterDataProviderTest, BadCallsAreProtocolViolations) {
    auto app = connect();
    // The provider sends this call to applications and does not accept it from them.
    EXPECT_THROW(app->call("didBlockApp", protocol::encodeDidBlockApp("/x", "x")), json::DecodeError);
    // A policy with fields missing is refused as a whole, so its enabled flag does not take effect
    // either.
    EXPECT_THROW(app->call("updatePolicy", xpc::Json{{"enabled", true}}), json::DecodeError);
    EXPECT_FALSE(provider->policy().snapshot().enabled);
}

}  // namespace
}  // namespace quorvel::extension
