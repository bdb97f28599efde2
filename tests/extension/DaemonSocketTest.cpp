/*
 * Joins a filter provider and an application-side proxy in one process over a real socket in a
 * temporary folder, and checks what each side sees of the other. The listener runs on one loop
 * thread and the client connection on another; replies, reports and connection events all become
 * text in one event log that the tests count and wait on. Flows are handed to the provider
 * directly, and the listener's clock moves only when a test advances it. The last test starts the
 * filter as a program of its own and follows its output instead.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fcntl.h>

#include <fstream>
#include <thread>

#include "extension/FilterDaemon.h"
#include "extension/FilterDataProvider.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/flowfilter/TestFlowDriver.h"
#include "platform/xpc/FilterProxies.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/LoginSessions.h"
#include "platform/xpc/SocketConnection.h"
#include "platform/xpc/SocketListener.h"
#include "platform/xpc/Wire.h"
#include "shared/FilterIdentifiers.h"
#include "tests/extension/FilterProgram.h"
#include "tests/platform/xpc/SocketTestSupport.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::extension {
namespace {

using test::Events;
using Json = nlohmann::json;

/// Waits (at most 5 s) for work on other threads to make `condition` true.
bool eventually(const std::function<bool()>& condition) {
    // Real time, since the manual clock stands still while the other threads work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        // The deadline is looked at only after the condition failed, so a result that arrives
        // during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The path is given to the peer check as the application's, because the connecting process is this
// one.
std::string ownExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

/// The application's side, as its firewall controller will hold it.
struct RecordingApplication : QuorvelFilterClientXPCProtocol {
    // The fixture adds its own entries here too (ping answers, policy replies, errors,
    // interruptions), so one log holds all that the application's side saw.
    Events events;
    void didBlockApp(const std::string& path, const std::string& name) override {
        events.add("didBlockApp " + path + " " + name);
    }
    void didHitDataLimit() override { events.add("didHitDataLimit"); }
};

class DaemonSocketTest : public ::testing::Test {
protected:
    // Paces the listener's log lines; nothing here waits for it otherwise.
    test::ManualClock daemonClock;
    // Members are destroyed in reverse order: the fixture lets go of the proxy, connection and
    // provider before the threads, queue and logger they were given.
    xpc::IoThread daemonThread{"test-daemon", daemonClock};
    xpc::IoThread appThread{"test-app"};
    dispatch::SerialQueue enforcement{"test-enforce"};
    flowfilter::TestFlowDriver driver;
    flowfilter::ScriptedSourceResolver resolver;
    log::CapturingLogger logger;
    test::TempFolder folder;
    std::string socketPath = folder.file("filter.sock");
    std::shared_ptr<FilterDataProvider> provider;
    std::shared_ptr<RecordingApplication> app = std::make_shared<RecordingApplication>();
    std::shared_ptr<xpc::SocketConnection> connection;
    std::unique_ptr<xpc::FilterServiceProxy> service;

    void SetUp() override {
        xpc::ListenerOptions options;
        options.socketPath = socketPath;
        // The real check where the build folder allows it: this test program plays the application.
        const std::vector<uid_t> trusted{0, ::geteuid()};
        // A result here is an objection to the path. In that case the options keep their default
        // peer check and the tests still run.
        if (!xpc::checkProtectedPath(ownExecutable(), trusted)) {
            options.peerCheck = xpc::applicationPeerCheck({ownExecutable(), trusted, {}});
        }
        provider = FilterDataProvider::create({
            .host = driver,
            .resolver = resolver,
            .enforcementQueue = enforcement,
            .clock = dispatch::SystemClock::shared(),
            .logger = logger,
            .makeListener = xpc::SocketListener::factory(daemonThread.loop(), options, logger),
            .rules = VerdictRules{"/opt/Quorvel"},
        });
        // A failed start leaves SetUp here, before there is a connection or a proxy.
        ASSERT_EQ(start(), std::nullopt);

        // The daemon's side runs in this same process, so the server's user to expect is our own.
        connection = xpc::SocketConnection::client(appThread.loop(), socketPath, xpc::serverUidCheck(::geteuid()));
        connection->setExportedHandler(xpc::exportClient(app));
        connection->setInterruptionHandler([this] { app->events.add("interrupted"); });
        connection->setInvalidationHandler([this] { app->events.add("invalidated"); });
        // The handlers are set before this, so no report or interruption can arrive unrecorded.
        connection->resume();
        service = std::make_unique<xpc::FilterServiceProxy>(
            connection, [this](const std::string& error) { app->events.add("error " + error); });
    }

    void TearDown() override {
        // Null when SetUp stopped early, since TearDown runs even then.
        if (connection) connection->invalidate();
        provider->stopFilter(stopReason::userInitiated, nullptr);
        // The handlers capture the fixture, so both loops have to finish their work before its
        // members go away.
        appThread.loop().waitUntilIdle(5);
        daemonThread.loop().waitUntilIdle(5);
    }

    std::optional<std::string> start() {
        // Tells a callback that never ran from a successful start, which leaves the result empty.
        // The callback must run before `startFilter` returns, because it writes to this local.
        std::optional<std::string> result = "not called";
        provider->startFilter([&](std::optional<std::string> error) { result = error; });
        return result;
    }

    std::string ping() {
        // Counted before the call, so an answer to an earlier ping is not taken for this one.
        const int before = app->events.count("ping QuorvelFilterExtension 2.0 OK");
        service->ping([this](std::string text) { app->events.add("ping " + text); });
        if (app->events.waitFor("ping QuorvelFilterExtension 2.0 OK", before + 1)) return "answered";
        std::string seen;
        // On failure the events and the log go into the returned text, so the failed comparison
        // prints them.
        for (const auto& e : app->events.all()) seen += e + "; ";
        for (const auto& m : logger.messages()) seen += m + "; ";
        return "no answer: " + seen;
    }

    void push(const FilterPolicy& policy) {
        const int before = app->events.count("updated");
        service->updatePolicy(policy, [this](bool ok) { app->events.add(ok ? "updated" : "refused"); });
        // A false reply is recorded as "refused" and so fails here once the wait runs out. The
        // assertion leaves only this helper; the calling test carries on.
        ASSERT_TRUE(app->events.waitFor("updated", before + 1));
    }

    /// Filtering on, curl alone allowed.
    static FilterPolicy curlOnly() {
        FilterPolicy policy;
        policy.enabled = true;
        policy.allowedPaths = {"/usr/bin/curl"};
        return policy;
    }

    std::string lastLine() const {
        const auto messages = logger.messages();
        return messages.empty() ? "" : messages.back();
    }

    flowfilter::NewFlow flowFrom(const std::string& path) {
        // Static, so no two flows in the whole run share a key. The path is registered under the
        // key before the flow is made from it.
        static std::uint64_t key = 1;
        resolver.set(key, path);
        auto flow = driver.socketFlow(key++);
        flow.origin.uid = ::geteuid();  // the application's own user hears of it
        return flow;
    }
};

TEST_F(DaemonSocketTest, ApplicationPushesPingsAndHearsReports) {
    EXPECT_EQ(ping(), "answered");
    FilterPolicy policy;
    policy.enabled = true;
    policy.allowedPaths = {"/usr/bin/curl"};
    // Matches the 1000 bytes sent below, so a single call uses up the quota exactly.
    policy.remainingQuotaBytes = 1000;
    push(policy);
    EXPECT_TRUE(provider->policy().snapshot().enabled);

    // wget is not on the allowed list, so its first flow is dropped and reported with its path and
    // last component.
    EXPECT_EQ(provider->handleNewFlow(flowFrom("/usr/bin/wget")).kind, flowfilter::NewFlowVerdict::Kind::drop);
    EXPECT_TRUE(app->events.waitFor("didBlockApp /usr/bin/wget wget"));

    const auto curl = flowFrom("/usr/bin/curl");
    provider->handleNewFlow(curl);
    // The flow was allowed by path, so the quota is what drops it: 1000 bytes counted against 1000
    // remaining.
    EXPECT_EQ(provider->handleOutboundData(curl.id, 0, 1000, {}).kind, flowfilter::DataVerdict::Kind::drop);
    EXPECT_TRUE(app->events.waitFor("didHitDataLimit"));

    // The application goes away: everything is allowed again.
    connection->invalidate();
    // The daemon's side notices the closed socket on its own thread, hence the wait. The policy is
    // read straight after, so it has to be reset by the time the count reads 0.
    EXPECT_TRUE(eventually([&] { return provider->clientCount() == 0; }));
    EXPECT_FALSE(provider->policy().snapshot().enabled);
}

TEST_F(DaemonSocketTest, RestartedFilterInterruptsTheApplicationWhichReconnects) {
    // Proves the connection is up before the filter stops; otherwise there might be nothing to
    // interrupt.
    ASSERT_EQ(ping(), "answered");
    FilterPolicy policy;
    policy.enabled = true;
    push(policy);

    provider->stopFilter(stopReason::configurationDisabled, nullptr);
    ASSERT_TRUE(app->events.waitFor("interrupted"));
    // Stopping drops the policy along with the connections.
    EXPECT_FALSE(provider->policy().snapshot().enabled);
    ASSERT_EQ(start(), std::nullopt);

    // Uses the same proxy as before the stop: an interrupted connection object stays usable and
    // reaches the restarted listener.
    EXPECT_EQ(ping(), "answered");
    // Reconnecting does not bring the old policy back; the application has to push it again.
    EXPECT_FALSE(provider->policy().snapshot().enabled);
    push(policy);
    EXPECT_TRUE(provider->policy().snapshot().enabled);
    // Invalidation is final, interruption is not, and only the latter may have happened.
    EXPECT_EQ(app->events.count("invalidated"), 0);
}

TEST_F(DaemonSocketTest, AnotherUsersIdleConnectionsNeitherCloseTheApplicationsNorSwitchFilteringOff) {
    // Only root can take on another user's identity for the connecting socket.
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    push(curlOnly());
    // From here the application's connection is the one silent longest.
    daemonClock.advance(1.0);

    // Each of the other user's connections past its share closes that user's own oldest.
    std::vector<int> other;
    for (int i = 0; i < 20; ++i) {
        other.push_back(test::rawConnectAs(socketPath, 4242));
        ASSERT_GE(other.back(), 0);
    }
    // The share is 8 for each user: of 20 connections the first 12 are closed and the last 8 stay.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(test::closedByPeer(other[i])) << i;
    // Those 8 and the application's own connection make 9.
    EXPECT_TRUE(eventually([&] { return provider->clientCount() == 9; })) << provider->clientCount();
    // An answer alone could come after a reconnect; the count of interruptions at the end rules
    // that out.
    EXPECT_EQ(ping(), "answered");

    // Gone again, they leave the application the last client: the policy stays in force.
    for (int fd : other) ::close(fd);
    // The descriptors already closed by the daemon are closed here too, as this side still owns
    // them.
    EXPECT_TRUE(eventually([&] { return provider->clientCount() == 1; })) << provider->clientCount();
    EXPECT_TRUE(provider->policy().snapshot().enabled);
    EXPECT_EQ(provider->handleNewFlow(flowFrom("/usr/bin/wget")).kind, flowfilter::NewFlowVerdict::Kind::drop);
    EXPECT_EQ(app->events.count("interrupted"), 0);
}

TEST_F(DaemonSocketTest, OtherUsersHoldingEveryPlaceCannotKeepTheApplicationOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as other users needs root";
    push(curlOnly());

    // The filter restarts, and while the application is away four other users take every place.
    provider->stopFilter(stopReason::configurationDisabled, nullptr);
    ASSERT_TRUE(app->events.waitFor("interrupted"));
    // No call goes through the proxy from here until the policy is pushed again below.
    ASSERT_EQ(start(), std::nullopt);
    std::vector<int> others;
    for (uid_t uid = 4242; uid < 4246; ++uid) {
        // 8 connections is exactly one user's share, so none of the four users displaces its own:
        // 4 times 8 fills all 32 places.
        for (int i = 0; i < 8; ++i) {
            others.push_back(test::rawConnectAs(socketPath, uid));
            ASSERT_GE(others.back(), 0);
        }
    }
    ASSERT_TRUE(eventually([&] { return provider->clientCount() == 32; })) << provider->clientCount();
    // Connections alone do not switch filtering on; that takes a policy.
    EXPECT_FALSE(provider->policy().snapshot().enabled);

    // The application reconnects in the place of the oldest idle connection of those holding the
    // most, and filters again.
    daemonClock.advance(1.0);
    push(curlOnly());
    EXPECT_TRUE(provider->policy().snapshot().enabled);
    EXPECT_EQ(provider->handleNewFlow(flowFrom("/usr/bin/wget")).kind, flowfilter::NewFlowVerdict::Kind::drop);
    EXPECT_TRUE(app->events.waitFor("didBlockApp /usr/bin/wget wget"));
    // All four users hold 8, so the tie falls to the connection opened first, which is uid 4242's.
    EXPECT_TRUE(test::closedByPeer(others[0]));
    for (std::size_t i = 1; i < others.size(); ++i) EXPECT_TRUE(test::stillOpen(others[i])) << i;
    // One connection left and the application's took its place, so the total is unchanged.
    EXPECT_EQ(provider->clientCount(), 32u);
    const auto messages = logger.messages();
    // Searches the whole log rather than its last line, since other lines may have followed.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Quorvel closed the connection of uid 4242 idle longest to make room for one of uid " +
                            std::to_string(::geteuid()) + ": all places were taken and its user held the most"),
              messages.end());
    for (int fd : others) ::close(fd);
}

/// The body of the next frame on the blocking socket `fd`; empty once it is closed.
std::string readFrame(int fd) {
    const auto readExactly = [fd](std::size_t size) {
        std::string bytes(size, '\0');
        // A stream socket may deliver a frame in pieces, so reading goes on until the full size is
        // there.
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::recv(fd, bytes.data() + done, size - done, 0);
            // A close or an error in mid-frame discards the part already read.
            if (n <= 0) return std::string();
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    };
    const std::string header = readExactly(4);
    if (header.size() != 4) return {};
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, which would
    // set all the higher bits.
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
    // The length is sent with its highest byte first: 00 00 00 1F announces a body of 31 bytes.
    return readExactly(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
}

TEST_F(DaemonSocketTest, RefusedCallsAreLoggedWithTheirReasonAndCloseOnlyTheirConnection) {
    ASSERT_EQ(ping(), "answered");
    // Starts from a complete, valid policy, so the one changed key is the only thing to refuse.
    Json nul = protocol::encodePolicy(FilterPolicy{});
    // The length is spelled out because construction from a plain literal would stop at the NUL:
    // 13 characters, the NUL and 9 more make 23.
    nul["allowedPaths"] = Json::array({std::string("/usr/bin/curl\0/tmp/evil", 23)});
    Json wrongType = protocol::encodePolicy(FilterPolicy{});
    wrongType["lockdown"] = "yes";
    const struct {
        const char* what;
        Json message;
        std::string reason;
    } cases[]{
        {"NUL inside a path", xpc::wire::callMessage("updatePolicy", 7, nul), "updatePolicy: allowedPaths: contains NUL"},
        {"wrong type", xpc::wire::callMessage("updatePolicy", 8, wrongType), "updatePolicy: lockdown: expected true or false"},
        {"unknown call", xpc::wire::callMessage("removeAll\nRules", 9, nullptr), "unknown call \"removeAll?Rules\""},
        {"call without a reply id", xpc::wire::callMessage("ping", std::nullopt, nullptr), "ping: call without a reply id"},
    };
    // The unknown call in the table carries a line break, which is expected in the log as "?", so
    // one message cannot spread over two lines.
    for (const auto& c : cases) {
        daemonClock.advance(1.0);  // each in a second of its own, so the log holds none back
        // A raw socket of its own for each case, since the proxy would not send such messages.
        const int fd = test::rawConnect(socketPath);
        ASSERT_GE(fd, 0) << c.what;
        test::writeAll(fd, xpc::wire::encodeFrame(c.message));
        EXPECT_TRUE(test::closedByPeer(fd)) << c.what;
        ::close(fd);
        const std::string line = "Quorvel closed a connection: it sent a bad message: " + c.reason;
        // The line is written on the daemon's thread and may come after the close is seen here.
        EXPECT_TRUE(eventually([&] { return lastLine() == line; })) << c.what << ": " << lastLine();
        // The application's connection still works after another one was closed.
        EXPECT_EQ(ping(), "answered") << c.what;
    }
    EXPECT_FALSE(provider->policy().snapshot().enabled);
}

TEST_F(DaemonSocketTest, APolicyAtTheCapIsTakenAndOneAboveItIsRefused) {
    // One long path makes the message exactly as long as the cap.
    FilterPolicy policy;
    policy.enabled = true;
    // The empty second path is the filler, already in place so that its quotes and comma are part
    // of the measured length.
    policy.allowedPaths = {"/usr/bin/curl", ""};
    // Captures the policy by reference, so each call encodes it as it stands at that moment.
    const auto message = [&] { return xpc::wire::encodeFrame(xpc::wire::callMessage("updatePolicy", 1, protocol::encodePolicy(policy))); };
    // The size is taken while the filler is still empty. An 'x' needs no escaping and adds exactly
    // one byte, and the 4 subtracted are the length in front, which the cap does not count.
    policy.allowedPaths[1] = std::string(protocol::kMaxMessageBytes - (message().size() - 4), 'x');
    const std::string atCap = message();
    ASSERT_EQ(atCap.size() - 4, protocol::kMaxMessageBytes);

    const int fd = test::rawConnect(socketPath);
    ASSERT_GE(fd, 0);
    test::writeAll(fd, atCap);
    // The reply carries the id 1 given to the call. It comes once the policy is in force, so the
    // snapshot can be read without waiting.
    EXPECT_EQ(readFrame(fd), R"({"reply":1,"result":true,"v":1})");
    EXPECT_TRUE(provider->policy().snapshot().allowedPaths->contains(policy.allowedPaths[1]));
    // A message of exactly the cap is not an offence: the connection stays open.
    EXPECT_TRUE(test::stillOpen(fd));

    // Refused as soon as its length arrives, before anything is read or kept for it.
    policy.allowedPaths[1].push_back('x');
    const std::string overCap = message();
    // Only the four length bytes are sent, so the announced 16777217 alone must cause the close.
    test::writeAll(fd, overCap.substr(0, 4));
    EXPECT_TRUE(test::closedByPeer(fd));
    ::close(fd);
    const std::string line = "Quorvel closed a connection: it sent a bad message: message of 16777217 bytes, over the cap of 16777216";
    EXPECT_TRUE(eventually([&] { return lastLine() == line; })) << lastLine();
    // The refused message left the policy taken earlier in force.
    EXPECT_TRUE(provider->policy().snapshot().allowedPaths->contains("/usr/bin/curl"));
    // The application's own proxy does not even send it.
    service->updatePolicy(policy, [this](bool ok) { app->events.add(ok ? "updated" : "refused"); });
    // The proxy reports this through its error handler, so the entry comes from the callback given
    // to it in SetUp.
    EXPECT_TRUE(app->events.waitFor("error message too large"));
}

TEST(FilterProgram, ServesItsSocketAndStopsCleanlyOnTerminate) {
    test::TempFolder folder;
    const std::string socketPath = folder.file("filter.sock");
    const std::string configPath = folder.file("filter.json");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program reads it.
    std::ofstream(configPath) << R"({"enabled":true,"providerConfiguration":)"
                                 R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";

    // The application's path given here is not this test's executable, which is what gets the
    // connection below refused.
    test::FilterProgram program({"--socket", socketPath, "--config", configPath, "--app", "/opt/Quorvel/bin/quorvel",
                                 "--driver", "none"});
    const auto readUntil = [&](const std::string& text) { return program.readUntil(text); };
    const std::string& output = program.output();
    // Waiting for this line first means the socket exists by the time its mode is read.
    ASSERT_TRUE(readUntil("<6>FilterDataProvider: Quorvel FilterDataProvider active (0ms per-app NFQUEUE).\n"))
        << output;
    // Logged before the line just awaited, so it is already in the output and needs no wait.
    EXPECT_NE(output.find("<6>FilterDataProvider: Quorvel FilterDataProvider starting...\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
    if (!xpc::SystemLoginSessions().available()) {
        // Without logind the users at the machine cannot be told from others: the log says so.
        EXPECT_NE(output.find("<6>FilterDataProvider: Quorvel found no logind"), std::string::npos) << output;
        // Open to every user in this case, with the file type bits masked off.
        EXPECT_EQ(st.st_mode & 0777, 0666u);
    } else {
        // With logind present, users other than the owner and group get no permission at all.
        EXPECT_EQ(st.st_mode & 0007, 0u) << "every user may open the socket";
    }

    // This test program is not the application.
    const int fd = test::rawConnect(socketPath);
    ASSERT_GE(fd, 0);
    // The connection is accepted first and then closed, so connecting succeeds and the refusal
    // shows only here.
    EXPECT_TRUE(test::closedByPeer(fd));
    ::close(fd);
    EXPECT_TRUE(readUntil("<3>FilterDataProvider: Quorvel refused a connection: peer executable ")) << output;

    program.signal(SIGTERM);
    EXPECT_TRUE(readUntil("<6>FilterDataProvider: Quorvel FilterDataProvider stopping (reason=1)\n")) << output;
    const int status = program.wait();
    // The exit status means something only after a normal exit; a process killed by the signal
    // would fail here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An orderly stop also removes the socket file.
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

}  // namespace
}  // namespace quorvel::extension
