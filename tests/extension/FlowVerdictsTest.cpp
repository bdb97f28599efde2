/*
 * Drives the verdict engine through scripted processes and a test driver, and checks both its
 * decisions and what it reports. A test sets the policy, has a flow judged by handleNewFlow(), and
 * then feeds an admitted flow through evaluateDataChunk() or completeDirection(). Updating the
 * policy does not by itself touch watched flows: they are judged again at their next chunk or by
 * enforcePolicyOnActiveFlows(), whose verdicts the driver records. Several tests depend on which
 * of these comes first, since a flow dropped or released by its chunk is no longer watched when
 * the policy is enforced.
 */
#include <gtest/gtest.h>

#include "extension/FlowVerdicts.h"
#include "platform/flowfilter/TestFlowDriver.h"

namespace quorvel::extension {
namespace {

using flowfilter::DataVerdict;
using flowfilter::FlowKind;
using flowfilter::NewFlow;
using flowfilter::NewFlowVerdict;
using flowfilter::TrafficDirection;
using Kind = NewFlowVerdict::Kind;

// Keeps the reports for the tests to inspect: blocked sources in the order they arrive, and plain
// counts for the other two kinds. Tests that judge several cases reset these between cases.
struct RecordingReports : FlowReports {
    std::vector<FlowSource> blocked;
    int unknownDrops = 0;
    int quotaNotices = 0;
    void notifyBlocked(const FlowSource& source) override { blocked.push_back(source); }
    void notifyUnknownDropped(const NewFlow&) override { ++unknownDrops; }
    void scheduleQuotaNotice() override { ++quotaNotices; }
};

// GoogleTest builds a new fixture for each test, so policy, watched flows, remembered sockets and
// reports all start fresh.
class FlowVerdictsTest : public ::testing::Test {
protected:
    FilterPolicyState policy;
    flowfilter::TestFlowDriver driver;
    flowfilter::ScriptedSourceResolver resolver;
    RecordingReports reports;
    // Declared after the objects it is constructed with, because members are initialised in
    // declaration order. The rules name the program's own folder, with a trailing slash, so
    // "/opt/QuorvelX/" does not match it.
    FlowVerdictEngine engine{policy, driver, resolver, reports, VerdictRules{"/opt/Quorvel/"}};
    // A new key for each flow keeps one flow's scripted process from answering for another.
    std::uint64_t nextKey = 1;

    // Enabled but with no allowed paths or prefixes, so an ordinary program such as wget is
    // dropped until a test allows it.
    static FilterPolicy on() {
        FilterPolicy p;
        p.enabled = true;
        return p;
    }

    // The resolver must know the key before the flow is judged, as the engine looks the process up
    // through it. A path of nullopt stands for a socket whose process was not found, and verified
    // set to false for a path that does not name the file actually running.
    NewFlow flowFrom(std::optional<std::string> path, std::string host = "203.0.113.7", bool verified = true) {
        const std::uint64_t key = nextKey++;
        resolver.set(key, std::move(path), verified);
        return driver.socketFlow(key, std::move(host));
    }

    // The policy must already allow the path. The flow is returned whatever the verdict, so a
    // failed expectation here also makes the caller's later checks on that flow fail.
    NewFlow admit(const std::string& path) {
        NewFlow flow = flowFrom(path);
        EXPECT_EQ(engine.handleNewFlow(flow).kind, Kind::filterData) << path;
        return flow;
    }
};

// One row of the table below. The policy function edits a fresh enabled policy, so no setting
// carries over from the row before.
struct NewFlowCase {
    const char* what;
    std::function<void(FilterPolicy&)> policy;
    std::optional<std::string> path;
    std::string host;
    Kind expected;
    // Whether a blocked report is expected. This differs from the verdict: a drop with no process
    // behind it is counted as unknown instead.
    bool reported;
    /// Whether the path names the file the process runs, as the resolver found.
    bool verified = true;
};

TEST_F(FlowVerdictsTest, NewFlowsAreJudgedInOrder) {
    const auto lockdown = [](FilterPolicy& p) { p.lockdown = true; };
    // One entry is an executable and the other a bundle folder, so the same policy covers an exact
    // match and a match for a file inside the bundle, such as /opt/apps/Chat.app/lib/renderer.
    const auto allowCurl = [](FilterPolicy& p) { p.allowedPaths = {"/usr/bin/curl", "/opt/apps/Chat.app"}; };
    // Neither loopback nor private, so the loopback rules cannot decide a row that uses it.
    const std::string remote = "203.0.113.7";
    const std::vector<NewFlowCase> cases{
        {"own bundle in lockdown", lockdown, "/opt/Quorvel/bin/quorvel", remote, Kind::allow, false},
        {"anything in own bundle", lockdown, "/opt/Quorvel/libexec/helper", remote, Kind::allow, false},
        {"folder named like the bundle", lockdown, "/opt/QuorvelX/bin/quorvel", remote, Kind::drop, true},
        {"bundle suffix elsewhere", lockdown, "/home/u/Quorvel.app/quorvel", remote, Kind::drop, true},
        {"system name in system folder", lockdown, "/usr/sbin/configd", remote, Kind::allow, false},
        {"system name elsewhere", lockdown, "/home/u/configd", remote, Kind::drop, true},
        {"system name in other case", lockdown, "/usr/sbin/Configd", remote, Kind::drop, true},
        {"kernel socket", lockdown, "kernel_task", remote, Kind::allow, false},
        {"built-in always-allowed prefix", lockdown, "/usr/sbin/ntpdate", remote, Kind::allow, false},
        {"always-allowed name needs a system folder",
         [](FilterPolicy& p) { p.lockdown = true; p.alwaysAllowedPrefixes = {"systemd-resolved"}; },
         "/home/u/systemd-resolved", remote, Kind::drop, true},
        {"always-allowed name in a system folder",
         [](FilterPolicy& p) { p.lockdown = true; p.alwaysAllowedPrefixes = {"systemd-resolved"}; },
         "/usr/lib/systemd/systemd-resolved", remote, Kind::allow, false},
        {"empty always-allowed entry matches nothing",
         [](FilterPolicy& p) { p.alwaysAllowedPrefixes = {""}; }, "/usr/bin/wget", remote, Kind::drop, true},
        {"loopback passes lockdown", lockdown, "/usr/bin/wget", "127.0.0.1", Kind::allow, false},
        {"localhost without a process", lockdown, std::nullopt, "localhost", Kind::allow, false},
        {"blocked loopback goes on to lockdown",
         [](FilterPolicy& p) { p.lockdown = true; p.blockLoopback = true; }, "/usr/bin/wget", "::1", Kind::drop, true},
        {"blocked loopback, whitelisted executable",
         [](FilterPolicy& p) { p.lockdown = true; p.blockLoopback = true; p.loopbackWhitelistPaths = {"/usr/bin/node"}; },
         "/usr/bin/node", "127.0.0.53", Kind::allow, false},
        {"blocked loopback, whitelisted bundle",
         [](FilterPolicy& p) { p.lockdown = true; p.blockLoopback = true; p.loopbackWhitelistPaths = {"/opt/Ed.app"}; },
         "/opt/Ed.app/bin/ed", "127.0.0.1", Kind::allow, false},
        {"blocked loopback, allowed executable is watched",
         [](FilterPolicy& p) { p.blockLoopback = true; p.allowedPaths = {"/usr/bin/curl"}; }, "/usr/bin/curl",
         "127.0.0.1", Kind::filterData, false},
        {"private host counts as loopback when asked",
         [](FilterPolicy& p) { p.lockdown = true; p.treatLocalAsLoopback = true; }, "/usr/bin/wget", "172.16.0.1",
         Kind::allow, false},
        {"top of the private range", [](FilterPolicy& p) { p.lockdown = true; p.treatLocalAsLoopback = true; },
         "/usr/bin/wget", "172.31.255.255", Kind::allow, false},
        {"private host otherwise not", lockdown, "/usr/bin/wget", "172.16.0.1", Kind::drop, true},
        {"just outside the private range", [](FilterPolicy& p) { p.lockdown = true; p.treatLocalAsLoopback = true; },
         "/usr/bin/wget", "172.32.0.1", Kind::drop, true},
        {"unique local address", [](FilterPolicy& p) { p.lockdown = true; p.treatLocalAsLoopback = true; },
         "/usr/bin/wget", "fd12::1", Kind::allow, false},
        {"lockdown drops an allowed executable", [&](FilterPolicy& p) { allowCurl(p); p.lockdown = true; },
         "/usr/bin/curl", remote, Kind::drop, true},
        {"quota used up", [&](FilterPolicy& p) { allowCurl(p); p.remainingQuotaBytes = 0; }, "/usr/bin/curl", remote,
         Kind::drop, true},
        {"allowed path", allowCurl, "/usr/bin/curl", remote, Kind::filterData, false},
        {"allowed bundle", allowCurl, "/opt/apps/Chat.app/lib/renderer", remote, Kind::filterData, false},
        {"not allowed", allowCurl, "/usr/bin/wget", remote, Kind::drop, true},
        // Nobody could allow a program nobody found: its drops are only counted in the journal.
        {"no process", allowCurl, std::nullopt, remote, Kind::drop, false},
        {"allowed prefix", [](FilterPolicy& p) { p.allowedPrefixes = {"/usr/lib/firefox/"}; },
         "/usr/lib/firefox/firefox", remote, Kind::filterData, false},
        {"allowed process name", [](FilterPolicy& p) { p.allowedPrefixes = {"ssh"}; }, "/usr/bin/ssh", remote,
         Kind::filterData, false},
        {"empty allowed prefix matches nothing", [](FilterPolicy& p) { p.allowedPrefixes = {""}; }, std::nullopt,
         remote, Kind::drop, false},
        // A path that names some other file than the one the process runs earns nothing.
        {"unverified path in own bundle", lockdown, "/opt/Quorvel/bin/quorvel", remote, Kind::drop, true, false},
        {"unverified system name in system folder", lockdown, "/usr/sbin/configd", remote, Kind::drop, true, false},
        {"unverified always-allowed prefix", lockdown, "/usr/sbin/ntpdate", remote, Kind::drop, true, false},
        {"unverified allowed path", allowCurl, "/usr/bin/curl", remote, Kind::drop, true, false},
        {"unverified allowed bundle", allowCurl, "/opt/apps/Chat.app/lib/renderer", remote, Kind::drop, true, false},
        {"unverified allowed prefix", [](FilterPolicy& p) { p.allowedPrefixes = {"/usr/lib/firefox/"}; },
         "/usr/lib/firefox/firefox", remote, Kind::drop, true, false},
        {"unverified allowed process name", [](FilterPolicy& p) { p.allowedPrefixes = {"ssh"}; }, "/usr/bin/ssh",
         remote, Kind::drop, true, false},
        {"unverified whitelisted loopback executable",
         [](FilterPolicy& p) { p.blockLoopback = true; p.loopbackWhitelistPaths = {"/usr/bin/node"}; },
         "/usr/bin/node", "127.0.0.1", Kind::drop, true, false},
        {"unverified loopback passes while loopback is open", lockdown, "/usr/bin/wget", "127.0.0.1", Kind::allow,
         false, false},
    };
    for (const auto& c : cases) {
        FilterPolicy p = on();
        c.policy(p);
        policy.update(p);
        // The reports outlive a row, so they are cleared here for the size checks below to see
        // just this row's calls.
        reports.blocked.clear();
        reports.unknownDrops = 0;
        const auto verdict = engine.handleNewFlow(flowFrom(c.path, c.host, c.verified));
        EXPECT_EQ(verdict.kind, c.expected) << c.what;
        EXPECT_EQ(reports.blocked.size(), c.reported ? 1u : 0u) << c.what;
        // A drop without a path must raise the unknown count by one. With a path, or with any
        // verdict other than drop, the count stays at 0.
        EXPECT_EQ(reports.unknownDrops, !c.path && c.expected == Kind::drop ? 1 : 0) << c.what;
        // The extra emptiness check keeps a missing report a plain test failure, since the EXPECT
        // above does not stop the loop.
        if (c.reported && !reports.blocked.empty()) {
            EXPECT_EQ(reports.blocked[0].execPath, c.path) << c.what;
        }
    }
}

// One socket can be held by several processes. Each holder must be allowed, and the report names
// the one that is not, wherever it stands in the list.
TEST_F(FlowVerdictsTest, ASocketSeveralProcessesHoldPassesOnlyWhenEachIsAllowed) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl", "/usr/bin/ssh"};
    policy.update(p);
    struct Case {
        std::vector<std::string> holders;
        Kind expected;
        std::optional<std::string> reported;
    };
    // The last two rows hold the same pair in opposite order. An engine that looked at the first
    // holder alone would admit curl with wget behind it.
    for (const Case& c : {Case{{"/usr/bin/curl", "/usr/bin/ssh"}, Kind::filterData, std::nullopt},
                          Case{{"/usr/bin/curl", "/usr/bin/wget"}, Kind::drop, "/usr/bin/wget"},
                          Case{{"/usr/bin/wget", "/usr/bin/curl"}, Kind::drop, "/usr/bin/wget"}}) {
        reports.blocked.clear();
        const std::uint64_t key = nextKey++;
        resolver.setHolders(key, c.holders);
        EXPECT_EQ(engine.handleNewFlow(driver.socketFlow(key, "203.0.113.7")).kind, c.expected) << c.holders[1];
        // ASSERT guards the index below: with no report recorded, blocked[0] would be out of
        // range.
        ASSERT_EQ(reports.blocked.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports.blocked[0].execPath, c.reported);
        }
    }
    EXPECT_EQ(engine.activeFlowCount(), 1u);  // the allowed flow, once
}

TEST_F(FlowVerdictsTest, DisabledFilterAllowsWithoutLookingUpTheProcess) {
    // No policy was set, so the initial disabled one applies and wget passes although nothing
    // allows it.
    const auto verdict = engine.handleNewFlow(flowFrom("/usr/bin/wget"));
    EXPECT_EQ(verdict.kind, Kind::allow);
    // The switch must be checked before the resolver is asked, so a disabled filter costs no
    // process lookup.
    EXPECT_EQ(resolver.lookups(), 0);
    EXPECT_EQ(engine.activeFlowCount(), 0u);
}

TEST_F(FlowVerdictsTest, AdmittedSocketFlowsAreWatchedOtherFlowsAreNot) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl"};
    policy.update(p);

    const NewFlow socket = flowFrom("/usr/bin/curl");
    const auto verdict = engine.handleNewFlow(socket);
    EXPECT_EQ(verdict.kind, Kind::filterData);
    EXPECT_TRUE(verdict.filterInbound && verdict.filterOutbound);
    // Asking for a single byte in each direction is enough to have the flow's first data handed to
    // the engine.
    EXPECT_EQ(verdict.peekInboundBytes, 1u);
    EXPECT_EQ(verdict.peekOutboundBytes, 1u);
    EXPECT_TRUE(engine.isTracked(socket.id));

    resolver.set(99, "/usr/bin/curl");
    // The same allowed executable, but not a socket flow: it is let through without being watched,
    // so no later chunk or policy change concerns it.
    const NewFlow other = driver.otherFlow(99);
    EXPECT_EQ(engine.handleNewFlow(other).kind, Kind::allow);
    EXPECT_FALSE(engine.isTracked(other.id));

    // Not a host endpoint: never loopback.
    p.lockdown = true;
    policy.update(p);
    NewFlow noEndpoint = flowFrom("/usr/bin/wget", "127.0.0.1");
    noEndpoint.remoteEndpoint.reset();
    EXPECT_EQ(engine.handleNewFlow(noEndpoint).kind, Kind::drop);
}

TEST_F(FlowVerdictsTest, DataPassesAtTheInspectionGrain) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl"};
    policy.update(p);
    const auto flow = admit("/usr/bin/curl");

    auto verdict = engine.evaluateDataChunk(flow.id, 0, 1000, false);
    EXPECT_EQ(verdict.kind, DataVerdict::Kind::passPeek);
    // The chunk itself plus 524288 further bytes may pass before the engine asks to see data
    // again.
    EXPECT_EQ(verdict.passBytes, 1000u + 524288u);
    EXPECT_EQ(verdict.peekBytes, 1u);

    p.remainingQuotaBytes = 10'000'000;
    policy.update(p);
    verdict = engine.evaluateDataChunk(flow.id, 0, 1000, true);
    // With a limit in force the allowance beyond the chunk is 131072, so less data goes by before
    // the flow is looked at again.
    EXPECT_EQ(verdict.passBytes, 1000u + 131072u);

    // A chunk of a flow that is not watched passes unless a lockdown is in force.
    EXPECT_EQ(engine.evaluateDataChunk(4242, 0, 10, true).kind, DataVerdict::Kind::allow);
    p.lockdown = true;
    policy.update(p);
    EXPECT_EQ(engine.evaluateDataChunk(4242, 0, 10, true).kind, DataVerdict::Kind::drop);
    // The engine holds no source for a flow it does not watch, so this drop names nobody.
    EXPECT_TRUE(reports.blocked.empty());
}

TEST_F(FlowVerdictsTest, QuotaFollowsStreamOffsets) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl", "/usr/bin/wget", "/usr/bin/git"};
    p.remainingQuotaBytes = 1000;
    policy.update(p);
    const auto a = admit("/usr/bin/curl");
    const auto b = admit("/usr/bin/wget");
    // This flow sends no data in the test. It remains watched until the policy is enforced, which
    // is how the last step finds something to drop.
    const auto c = admit("/usr/bin/git");

    // Bytes 0 to 600 are new in this direction, so the count becomes 600 of 1000.
    EXPECT_EQ(engine.evaluateDataChunk(a.id, 0, 600, true).kind, DataVerdict::Kind::passPeek);
    // Repeated and overlapping data counts nothing.
    EXPECT_EQ(engine.evaluateDataChunk(a.id, 0, 600, true).kind, DataVerdict::Kind::passPeek);
    // Bytes 100 to 400 lie below the 600 already seen, so the count stays at 600. Adding chunk
    // lengths blindly would give 1500 by now.
    EXPECT_EQ(engine.evaluateDataChunk(a.id, 100, 300, true).kind, DataVerdict::Kind::passPeek);
    // The other direction has its own offsets.
    EXPECT_EQ(engine.evaluateDataChunk(a.id, 0, 300, false).kind, DataVerdict::Kind::passPeek);
    // The other direction added its own 300, giving 900, which is still short of the limit.
    EXPECT_EQ(reports.quotaNotices, 0);

    // 900 counted; the chunk that brings the count to 1000 is dropped without a blocked report.
    EXPECT_EQ(engine.evaluateDataChunk(a.id, 600, 100, true).kind, DataVerdict::Kind::drop);
    // The notice comes from the chunk that reaches the limit, and it must not be repeated by the
    // chunks that follow.
    EXPECT_EQ(reports.quotaNotices, 1);
    EXPECT_TRUE(reports.blocked.empty());
    // Dropping the flow also stops watching it, so enforcement below has no second verdict to send
    // for it.
    EXPECT_FALSE(engine.isTracked(a.id));

    // Before the re-judging runs, another watched flow's chunk is dropped and reported.
    EXPECT_EQ(engine.evaluateDataChunk(b.id, 0, 10, true).kind, DataVerdict::Kind::drop);
    // Unlike the chunk that used the quota up, this one meets a lockdown already in force, so its
    // source is reported as blocked.
    ASSERT_EQ(reports.blocked.size(), 1u);
    EXPECT_EQ(reports.blocked[0].execPath, "/usr/bin/wget");
    EXPECT_EQ(reports.quotaNotices, 1);

    // The re-judging drops what is left, without reports.
    engine.enforcePolicyOnActiveFlows();
    const auto updates = driver.flowUpdates();
    // Flows a and b were forgotten when their chunks were dropped, so c is the one flow left to
    // update.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].id, c.id);
    EXPECT_EQ(updates[0].verdict.kind, DataVerdict::Kind::drop);
    // One update covers both directions, so nothing more can pass either way.
    EXPECT_EQ(updates[0].direction, TrafficDirection::any);
    EXPECT_EQ(reports.blocked.size(), 1u);
    EXPECT_EQ(engine.activeFlowCount(), 0u);
}

TEST_F(FlowVerdictsTest, FilteringOffReleasesEveryWatchedFlow) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl"};
    policy.update(p);
    const auto a = admit("/usr/bin/curl");
    const auto b = admit("/usr/bin/curl");

    // A chunk while off lets its flow go at once.
    p.enabled = false;
    policy.update(p);
    EXPECT_EQ(engine.evaluateDataChunk(a.id, 0, 10, true).kind, DataVerdict::Kind::allow);
    EXPECT_FALSE(engine.isTracked(a.id));

    engine.enforcePolicyOnActiveFlows();
    const auto updates = driver.flowUpdates();
    // Flow a was released by its own chunk, which leaves b as the one flow enforcement has to
    // release.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].id, b.id);
    EXPECT_EQ(updates[0].verdict.kind, DataVerdict::Kind::allow);
    EXPECT_EQ(engine.activeFlowCount(), 0u);

    // On again: only flows that start from now on are watched.
    p.enabled = true;
    policy.update(p);
    // Clears the release recorded above, so the emptiness check below speaks for this enforcement
    // alone.
    driver.clearFlowUpdates();
    engine.enforcePolicyOnActiveFlows();
    EXPECT_TRUE(driver.flowUpdates().empty());
    const auto c = admit("/usr/bin/curl");
    // The released flows do not come back when filtering returns: just the new one counts.
    EXPECT_EQ(engine.activeFlowCount(), 1u);
    EXPECT_TRUE(engine.isTracked(c.id));
}

TEST_F(FlowVerdictsTest, PolicyChangeDropsOnlyFlowsNoLongerAllowed) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl", "/usr/bin/wget"};
    policy.update(p);
    const auto curl = admit("/usr/bin/curl");
    const auto wget = admit("/usr/bin/wget");

    p.allowedPaths = {"/usr/bin/curl"};
    policy.update(p);
    engine.enforcePolicyOnActiveFlows();
    const auto updates = driver.flowUpdates();
    // Enforcement sends a verdict for wget, which lost its permission, and none for curl, whose
    // standing did not change.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].id, wget.id);
    EXPECT_TRUE(engine.isTracked(curl.id));
    // Drops made by enforcement are silent. A report comes when traffic is refused, as the chunk
    // further down shows.
    EXPECT_TRUE(reports.blocked.empty());

    // A watched flow whose executable lost its permission is dropped and reported at its next chunk.
    const auto late = admit("/usr/bin/curl");
    p.allowedPaths = {};
    policy.update(p);
    EXPECT_EQ(engine.evaluateDataChunk(late.id, 0, 5, false).kind, DataVerdict::Kind::drop);
    // The earlier curl flow lost its permission too, but no chunk of its own has arrived, so there
    // is a single report.
    ASSERT_EQ(reports.blocked.size(), 1u);
    EXPECT_EQ(reports.blocked[0].procName, "curl");
    EXPECT_FALSE(engine.isTracked(late.id));
}

// The user reported is that of the recorded sender when there is one, otherwise the socket's. With
// neither known, the report carries no user at all rather than a made-up number.
TEST_F(FlowVerdictsTest, ReportsNameTheUserOfTheProcessJudged) {
    policy.update(on());
    struct Case {
        const char* what;
        std::optional<std::uint32_t> socketUid;
        std::optional<std::uint32_t> recordedUid;
        std::optional<std::uint32_t> reported;
    };
    for (const Case& c : {Case{"socket's user", 1000, std::nullopt, 1000},
                          Case{"recorded process's user first", 1000, 1001, 1001},
                          Case{"user unknown", std::nullopt, std::nullopt, std::nullopt}}) {
        reports.blocked.clear();
        NewFlow flow = flowFrom("/usr/bin/wget");
        flow.origin.uid = c.socketUid;
        // Both uids are set in this case, 1000 on the socket and 1001 on the sender, so the result
        // shows which takes precedence.
        if (c.recordedUid) flow.origin.recorded = flowfilter::RecordedSender{{.tgid = 7, .uid = *c.recordedUid}};
        EXPECT_EQ(engine.handleNewFlow(flow).kind, Kind::drop) << c.what;
        ASSERT_EQ(reports.blocked.size(), 1u) << c.what;
        EXPECT_EQ(reports.blocked[0].uid, c.reported) << c.what;
    }
}

TEST_F(FlowVerdictsTest, ASocketIsReportedWhenItBecomesBlockedNotEachTimeItIsJudgedAgain) {
    FilterPolicy blocking = on();
    FilterPolicy allowing = on();
    allowing.allowedPaths = {"/usr/bin/wget"};
    // After each policy change the kernel hands the socket's next packet back as a new flow.
    const auto judgeSocket = [&](std::uint64_t cookie, const std::string& host = "203.0.113.7") {
        NewFlow flow = flowFrom("/usr/bin/wget", host);
        // The cookie ties these flows together as one socket: each call makes a new flow with a
        // new key, so nothing else marks them as the same.
        flow.origin.socketCookie = cookie;
        const Kind kind = engine.handleNewFlow(flow).kind;
        // Read and then cleared at once, so each result covers its own call and not an earlier
        // one.
        const bool reported = !reports.blocked.empty();
        reports.blocked.clear();
        return std::pair{kind, reported};
    };
    const auto change = [&](const FilterPolicy& p) {
        // The update must come before enforcement, or the watched flows would be judged by the old
        // policy.
        policy.update(p);
        engine.enforcePolicyOnActiveFlows();
    };
    change(blocking);
    EXPECT_EQ(judgeSocket(77), std::pair(Kind::drop, true));
    change(blocking);
    EXPECT_EQ(judgeSocket(77), std::pair(Kind::drop, false)) << "still blocked: re-enforced";
    EXPECT_EQ(judgeSocket(77, "127.0.0.1").first, Kind::allow) << "loopback is judged apart";
    // The loopback flow that passed in between must not clear the memory of the remote block, or
    // this would be reported again.
    EXPECT_EQ(judgeSocket(77), std::pair(Kind::drop, false));
    EXPECT_EQ(judgeSocket(78), std::pair(Kind::drop, true)) << "another socket";
    change(allowing);
    // Judging the socket as allowed makes the engine forget its earlier block, so the next drop
    // counts as news.
    EXPECT_EQ(judgeSocket(77).first, Kind::filterData);
    change(blocking);
    EXPECT_EQ(judgeSocket(77), std::pair(Kind::drop, true)) << "newly blocked after being allowed";
    // Socket 78 sent nothing while wget was allowed. It was never judged as allowed, so its
    // earlier report still stands.
    EXPECT_EQ(judgeSocket(78), std::pair(Kind::drop, false));
    FilterPolicy off = blocking;
    off.enabled = false;
    // Enforcing a disabled policy clears the memory even for sockets that were not judged
    // meanwhile, which is why 78 is reported again below.
    change(off);
    change(blocking);
    EXPECT_EQ(judgeSocket(78), std::pair(Kind::drop, true)) << "newly blocked after filtering was off";

    // A socket without a cookie is judged as a flow of its own each time.
    EXPECT_EQ(judgeSocket(0), std::pair(Kind::drop, true));
    EXPECT_EQ(judgeSocket(0), std::pair(Kind::drop, true));

    // The memory is bounded: the oldest sockets are let go and may be reported once more.
    for (std::uint64_t cookie = 1000; cookie < 1000 + FlowVerdictEngine::kReportedSocketsKept; ++cookie) {
        judgeSocket(cookie);
    }
    // The newest socket of the run must still be remembered, while the first one must have been
    // let go. The newest is checked first because judging the forgotten one adds it to the memory
    // again.
    EXPECT_EQ(judgeSocket(1000 + FlowVerdictEngine::kReportedSocketsKept - 1), std::pair(Kind::drop, false));
    EXPECT_EQ(judgeSocket(1000), std::pair(Kind::drop, true));
}

TEST_F(FlowVerdictsTest, EndOfBothDirectionsForgetsTheFlow) {
    FilterPolicy p = on();
    p.allowedPaths = {"/usr/bin/curl"};
    policy.update(p);
    const auto flow = admit("/usr/bin/curl");

    EXPECT_EQ(engine.completeDirection(flow.id, true).kind, DataVerdict::Kind::allow);
    EXPECT_TRUE(engine.isTracked(flow.id));
    // Ending the same direction twice must not be taken for the end of both, so ends are kept per
    // direction rather than counted.
    EXPECT_EQ(engine.completeDirection(flow.id, true).kind, DataVerdict::Kind::allow);
    EXPECT_TRUE(engine.isTracked(flow.id));

    // The decision still uses the flow it just forgot.
    p.allowedPaths = {};
    policy.update(p);
    // The second direction's end is judged under the changed policy, where curl is no longer
    // allowed, so it is a drop and not the allow seen before.
    EXPECT_EQ(engine.completeDirection(flow.id, false).kind, DataVerdict::Kind::drop);
    EXPECT_FALSE(engine.isTracked(flow.id));
    // A drop decided at the end of a direction makes no blocked report, unlike a drop decided on a
    // data chunk.
    EXPECT_TRUE(reports.blocked.empty());

    // Unknown flows: only the lock-downs and the switch decide.
    EXPECT_EQ(engine.completeDirection(777, false).kind, DataVerdict::Kind::allow);
    p.lockdown = true;
    policy.update(p);
    EXPECT_EQ(engine.completeDirection(777, false).kind, DataVerdict::Kind::drop);
    p.enabled = false;
    policy.update(p);
    // Lockdown is still set here, so this shows that a disabled filter takes precedence over it.
    EXPECT_EQ(engine.completeDirection(777, false).kind, DataVerdict::Kind::allow);
}

TEST(FlowSource, NamesFromThePath) {
    const auto chat = FlowSource::fromPath("/Applications/Chat.app/Contents/Frameworks/R.app/Contents/MacOS/R");
    EXPECT_EQ(chat.procName, "R");
    // The outermost bundle is the one named, so the nested R.app does not hide the application
    // that contains it.
    EXPECT_EQ(chat.enclosingApp, "/Applications/Chat.app");

    const auto odd = FlowSource::fromPath("/opt//Ed.app/bin/ed/");
    // The trailing slash is ignored, or the name would come out empty, and the doubled slash is
    // reduced to one in the bundle path.
    EXPECT_EQ(odd.procName, "ed");
    EXPECT_EQ(odd.enclosingApp, "/opt/Ed.app");

    // A component must end in ".app" to count as a bundle. A plain substring search would wrongly
    // find one in "Mail.apps".
    EXPECT_EQ(FlowSource::fromPath("/x/Mail.apps/y").enclosingApp, std::nullopt);
    EXPECT_EQ(FlowSource::fromPath("kernel_task").procName, "kernel_task");
    const auto none = FlowSource::fromPath(std::string());
    // An empty path is turned into no path at all, so it cannot pass for a real executable.
    EXPECT_EQ(none.execPath, std::nullopt);
    EXPECT_EQ(none.procName, "");
}

}  // namespace
}  // namespace quorvel::extension
