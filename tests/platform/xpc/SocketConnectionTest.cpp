/*
 * Runs a SocketListener and SocketConnection clients over real Unix sockets and checks calls and
 * replies, the handling of bad input, the caps on places and buffered bytes, frame deadlines and
 * reconnection. The fixture is the listener's delegate: each accepted connection gets a small
 * handler that records the call and answers it. Handlers run on I/O threads, so tests wait on
 * events by cumulative count, and mutex guards the connection lists and held replies. The server's
 * clock stands still until a test moves it. peerCheck and userOf must be set before listen()
 * copies them.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/log/Logger.h"
#include "platform/xpc/FilterProxies.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/SocketConnection.h"
#include "platform/xpc/SocketListener.h"
#include "shared/StrictJson.h"
#include "tests/platform/xpc/SocketTestSupport.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::xpc {
namespace {

using test::closedByPeer;
using test::frameOf;
using test::rawConnect;
using test::stillOpen;
using test::writeAll;

// The listener's caps a test sets.
struct Caps {
    // One busy peer and fifteen idle ones fill the default of 16, which
    // IdleConnectionsGiveWayToANewOne counts on.
    std::size_t connectionsPerUser = 16;
    std::size_t connections = 64;
    std::size_t bufferedPerUser = kMaxBufferedInboundBytesPerUser;
    std::size_t buffered = kMaxBufferedInboundBytes;
};

class SocketConnectionTest : public ::testing::Test, public ListenerDelegate {
protected:
    test::ManualClock serverClock;
    IoThread server{"test-server", serverClock};
    IoThread client{"test-client"};
    test::TempFolder folder;
    std::string socketPath = folder.file("filter.sock");
    log::CapturingLogger logger;
    test::Events events;
    PeerCheck peerCheck;
    std::function<std::uint32_t(std::uint32_t)> userOf;
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> accepted;
    std::vector<std::shared_ptr<Connection>> clients;
    std::vector<std::function<void(Json)>> heldReplies;
    std::unique_ptr<SocketListener> listener;
    int notesSent = 0;

    void listen(Caps caps = {}) {
        ListenerOptions options;
        options.socketPath = socketPath;
        options.peerCheck = peerCheck;
        options.userOf = userOf;
        options.maxConnectionsPerUser = caps.connectionsPerUser;
        options.maxConnections = caps.connections;
        options.maxBufferedInboundBytesPerUser = caps.bufferedPerUser;
        options.maxBufferedInboundBytes = caps.buffered;
        listener = std::make_unique<SocketListener>(server.loop(), options, *this, logger);
        ASSERT_EQ(listener->resume(), std::nullopt);
    }

    void TearDown() override {
        // No new connection may arrive while the existing ones are being closed, so the listener
        // stops first.
        if (listener) listener->invalidate();
        std::lock_guard lock(mutex);
        for (auto& c : accepted) c->invalidate();
        for (auto& c : clients) c->invalidate();
        // The handlers capture this, and members such as events are destroyed before the threads.
        // Waiting lets callbacks already queued run while those members exist.
        server.loop().waitUntilIdle(5);
        client.loop().waitUntilIdle(5);
    }

    bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) override {
        // The call is recorded before it is judged, so a refused one counts too. An empty reply
        // means a one-way call: each branch demands the kind it is meant for, and a mismatch falls
        // through to the throw, which closes the connection. That is how a "note" with an id ends
        // as "unknown call note".
        connection->setExportedHandler([this](const std::string& call, const Json& args, std::function<void(Json)> reply) {
            events.add("call:" + call);
            if (call == "echo" && reply) return reply(args);
            if (call == "note" && !reply) return;
            if (call == "hold" && reply) {
                std::lock_guard lock(mutex);
                heldReplies.push_back(std::move(reply));
                return;
            }
            if (call == "strict" && reply) return reply(json::asBool(json::require(args, "flag"), "flag"));
            if (call == "ping" && reply) return reply(5);  // the wrong type for a ping
            throw json::DecodeError("unknown call " + call);
        });
        connection->setInvalidationHandler([this] { events.add("server:invalidated"); });
        {
            std::lock_guard lock(mutex);
            accepted.push_back(connection);
        }
        // Handlers are in place before the connection starts to read. The event comes last: a test
        // that has seen it can rely on accepted.back().
        connection->resume();
        events.add("server:accepted");
        return true;
    }

    std::shared_ptr<SocketConnection> makeClient(PeerCheck serverCheck = serverUidCheck(::geteuid()),
                                                 ConnectionOptions options = {}) {
        auto connection = SocketConnection::client(client.loop(), socketPath, std::move(serverCheck), options);
        connection->setInvalidationHandler([this] { events.add("client:invalidated"); });
        connection->setInterruptionHandler([this] { events.add("client:interrupted"); });
        connection->resume();
        std::lock_guard lock(mutex);
        clients.push_back(connection);
        return connection;
    }

    /// The frame of a one-way "note" whose body is `size` bytes (at least 37).
    static std::string noteFrame(std::size_t size = 40) {
        // The body without padding is 37 bytes, so the default of 40 pads with three x's; a
        // smaller size would wrap the unsigned subtraction. frameOf puts a four-byte length in
        // front, which makes the default frame 44 bytes.
        return frameOf(R"({"v":1,"call":"note","args":{"p":")" + std::string(size - 37, 'x') + R"("}})");
    }

    /// A raw peer that sends a whole "note" and then `partial`, both in one write, and is known
    /// to have been read up to there: the server's clock at that read starts the partial frame.
    int sendThenHold(const std::string& partial, std::optional<uid_t> as = std::nullopt) {
        const int fd = as ? test::rawConnectAs(socketPath, *as) : rawConnect(socketPath);
        writeAll(fd, noteFrame() + partial);
        // Waits for a running total, so a test that completes a held note must raise notesSent as
        // well, or the next wait would be satisfied too early.
        EXPECT_TRUE(events.waitFor("call:note", ++notesSent));
        return fd;
    }

    /// Moves the server's clock and lets its loop run what fell due.
    void advanceServerClock(dispatch::Seconds seconds) {
        serverClock.advance(seconds);
        // The empty task gives the loop a turn at the new time; the wait returns once that turn is
        // done, so what fell due has run.
        server.loop().async([] {});
        ASSERT_TRUE(server.loop().waitUntilIdle(5));
    }

    /// Sends "echo" and waits for its answer: the reply, or "error: ..." text.
    std::string echo(Connection& connection, const std::string& text = "hello") {
        // Shared with both callbacks, since after a time-out this function returns while they may
        // still be called.
        auto done = std::make_shared<std::promise<std::string>>();
        auto result = done->get_future();
        connection.send(
            "echo", Json{{"text", text}}, [done](const Json& r) { done->set_value(r["text"].get<std::string>()); },
            [done](const std::string& e) { done->set_value("error: " + e); });
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "timeout";
        return result.get();
    }
};

TEST_F(SocketConnectionTest, CallsAndRepliesTravelBothWays) {
    listen();
    auto app = makeClient();
    EXPECT_EQ(echo(*app, "one"), "one");
    EXPECT_EQ(echo(*app, "two"), "two");

    app->send("note", Json{{"x", 1}}, nullptr, nullptr);
    ASSERT_TRUE(events.waitFor("call:note"));

    // The server side calls the client.
    test::Events clientCalls;
    // Not made by makeClient, because its handler has to be set before resume().
    auto second = SocketConnection::client(client.loop(), socketPath, nullptr);
    second->setExportedHandler([&](const std::string& call, const Json&, std::function<void(Json)> reply) {
        clientCalls.add(call + (reply ? ":with-reply" : ":one-way"));
    });
    second->resume();
    {
        std::lock_guard lock(mutex);
        clients.push_back(second);
    }
    // The answer proves the server has accepted this client, so accepted.back() below is its other
    // end.
    EXPECT_EQ(echo(*second), "hello");
    std::shared_ptr<Connection> serverSide;
    {
        std::lock_guard lock(mutex);
        serverSide = accepted.back();
    }
    EXPECT_EQ(serverSide->peerUid(), ::geteuid());
    serverSide->send("didHitDataLimit", nullptr, nullptr, nullptr);
    EXPECT_TRUE(clientCalls.waitFor("didHitDataLimit:one-way"));
}

TEST_F(SocketConnectionTest, BadInputClosesOnlyThatConnectionAndIsLoggedWithItsReason) {
    listen();
    auto good = makeClient();
    ASSERT_EQ(echo(*good), "hello");

    // Offsets in the reasons count from one. The cut-off text is 14 bytes long, so the parser
    // stops at byte 15; in the next case the NUL is the 18th byte. That string carries an explicit
    // length of 22, as a literal on its own would end at the NUL.
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[]{
        {"oversized frame", std::string("\xff\xff\xff\xff", 4) + "{}",
         "message of 4294967295 bytes, over the cap of 16777216"},
        {"empty frame", std::string(4, '\0'), "empty message"},
        {"invalid JSON", frameOf("{\"v\":1,\"call\":"), "not valid JSON at byte 15"},
        {"NUL inside a string", frameOf(std::string("{\"v\":1,\"call\":\"no\0te\"}", 22)), "not valid JSON at byte 18"},
        {"not an object", frameOf("[\"ping\"]"), "message: expected an object"},
        {"wrong type", frameOf(R"({"v":1,"call":"strict","id":1,"args":{"flag":"yes"}})"), "flag: expected true or false"},
        {"unknown call", frameOf(R"({"v":1,"call":"removeAllRules","id":2})"), "unknown call removeAllRules"},
        {"reply expected for a one-way call", frameOf(R"({"v":1,"call":"note","id":3})"), "unknown call note"},
    };
    // Counts over the whole test: each refused connection adds one, and waiting for the new total
    // ties the event to the current case.
    int invalidations = 0;
    for (const auto& c : cases) {
        // A second apart, so that the log's limit holds none of them back.
        advanceServerClock(1.0);
        const std::size_t lines = logger.messages().size();
        const int fd = rawConnect(socketPath);
        ASSERT_GE(fd, 0) << c.what;
        writeAll(fd, c.bytes);
        EXPECT_TRUE(closedByPeer(fd)) << c.what;
        ::close(fd);
        EXPECT_TRUE(events.waitFor("server:invalidated", ++invalidations)) << c.what;
        EXPECT_EQ(echo(*good, c.what), c.what);
        const auto messages = logger.messages();
        ASSERT_EQ(messages.size(), lines + 1) << c.what;
        EXPECT_EQ(messages.back(), "Quorvel closed a connection: it sent a bad message: " + c.reason) << c.what;
    }

    // Gone in the middle of a frame: nothing refused, nothing logged.
    advanceServerClock(1.0);
    const std::size_t lines = logger.messages().size();
    const int fd = rawConnect(socketPath);
    // Twenty bytes are the four of the length and sixteen of the body, so the server is left
    // waiting for the rest when the peer leaves.
    writeAll(fd, frameOf(R"({"v":1,"call":"echo","id":1,"args":{}})").substr(0, 20));
    ::close(fd);
    EXPECT_TRUE(events.waitFor("server:invalidated", ++invalidations));
    EXPECT_EQ(echo(*good), "hello");
    EXPECT_EQ(events.count("client:interrupted"), 0);
    EXPECT_EQ(logger.messages().size(), lines);
}

TEST_F(SocketConnectionTest, AFloodOfBadMessagesIsFoldedIntoACount) {
    listen();
    for (int i = 1; i <= 20; ++i) {
        const int fd = rawConnect(socketPath);
        // The versions run from 2 to 21, none of them 1, and the reason does not quote the number,
        // so the twenty lines would be identical.
        writeAll(fd, frameOf("{\"v\":" + std::to_string(i + 1) + "}"));
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
    }
    ASSERT_TRUE(events.waitFor("server:invalidated", 20));
    const std::string line = "Quorvel closed a connection: it sent a bad message: v: expected 1";
    EXPECT_EQ(logger.messages(), std::vector<std::string>{line});
    advanceServerClock(1.0);
    // The clock stood still during the loop, so one line came out at once. A second later one more
    // stands for the rest: 1 + 1 + 18 make the twenty.
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{line, line + " (18 more closed)"}));
}

TEST_F(SocketConnectionTest, IdleConnectionsGiveWayToANewOne) {
    listen();
    // One peer is part-way through a frame and fifteen say nothing: every place is taken.
    const int busy = sendThenHold(noteFrame().substr(0, 10));
    std::vector<int> idle;
    for (int i = 0; i < 15; ++i) idle.push_back(rawConnect(socketPath));
    ASSERT_TRUE(events.waitFor("server:accepted", 16));

    // The idle peers were last heard before this step and the application speaks after it, which
    // keeps its place from being the next to go.
    serverClock.advance(1.0);
    auto app = makeClient();
    EXPECT_EQ(echo(*app), "hello");
    EXPECT_TRUE(closedByPeer(idle[0]));

    // Each newcomer takes the place of the next silent peer: not the busy one's, not the
    // application's, which spoke last. Replacements are logged at most once a second: each line
    // after the first waits for the second before it to end.
    int newcomers[2];
    newcomers[0] = rawConnect(socketPath);
    ASSERT_TRUE(events.waitFor("server:accepted", 18));
    EXPECT_TRUE(closedByPeer(idle[1]));
    advanceServerClock(1.0);
    newcomers[1] = rawConnect(socketPath);
    ASSERT_TRUE(events.waitFor("server:accepted", 19));
    EXPECT_TRUE(closedByPeer(idle[2]));
    for (std::size_t i = 3; i < idle.size(); ++i) EXPECT_TRUE(stillOpen(idle[i])) << i;
    for (int fd : {busy, newcomers[0], newcomers[1]}) EXPECT_TRUE(stillOpen(fd));
    EXPECT_EQ(echo(*app), "hello");
    const std::string replaced = "Quorvel closed the connection of uid " + std::to_string(::geteuid()) +
                                 " idle longest to make room for a new one of the same user";
    // Three replacements so far but two lines: the first at once, the second when the clock moved,
    // the third still held until the next step.
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{replaced, replaced}));
    advanceServerClock(1.0);
    EXPECT_EQ(logger.messages(), (std::vector<std::string>{replaced, replaced, replaced}));
    for (int fd : idle) ::close(fd);
    for (int fd : {busy, newcomers[0], newcomers[1]}) ::close(fd);
}

TEST_F(SocketConnectionTest, WhenEveryPeerIsPartWayThroughAFrameTheOneSilentLongestGivesWay) {
    listen({.connectionsPerUser = 2});
    const std::string partial = noteFrame().substr(0, 10);
    const int older = sendThenHold(partial);
    // Gives the two peers different times, so the choice does not rest on the rule for equal
    // silences.
    serverClock.advance(1.0);
    const int newer = sendThenHold(partial);
    const int newcomer = rawConnect(socketPath);
    EXPECT_TRUE(closedByPeer(older));
    ASSERT_TRUE(events.waitFor("server:accepted", 3));
    EXPECT_TRUE(stillOpen(newer));
    EXPECT_TRUE(stillOpen(newcomer));
    for (int fd : {older, newer, newcomer}) ::close(fd);
}

TEST_F(SocketConnectionTest, FramesLeftHalfSentCloseAtTheirDeadline) {
    listen();
    const std::string frame = noteFrame(60);
    // Three bytes stop inside the four-byte length; thirty reach 26 bytes into the body.
    const int inHeader = sendThenHold(frame.substr(0, 3));
    const int inBody = sendThenHold(frame.substr(0, 30));

    advanceServerClock(3.0);
    // Finishing the frame and starting another starts a new deadline for that one alone.
    writeAll(inBody, frame.substr(30) + frame.substr(0, 30));
    ASSERT_TRUE(events.waitFor("call:note", ++notesSent));
    // A frame has five seconds from its first bytes. inHeader began at 0: open at 4.5, closed at
    // 5. inBody began its second frame at 3, so it is open at 5 and closed at 8.
    advanceServerClock(1.5);
    EXPECT_TRUE(stillOpen(inHeader));
    advanceServerClock(0.5);
    EXPECT_TRUE(closedByPeer(inHeader));
    EXPECT_TRUE(stillOpen(inBody));
    advanceServerClock(3.0);
    EXPECT_TRUE(closedByPeer(inBody));
    EXPECT_TRUE(events.waitFor("server:invalidated", 2));
    for (int fd : {inHeader, inBody}) ::close(fd);
}

TEST_F(SocketConnectionTest, BufferedBytesAreCappedAcrossConnections) {
    listen({.bufferedPerUser = 16 * 1024});
    const std::string frame = noteFrame(10000);
    const int first = sendThenHold(frame.substr(0, 8000));
    const int second = sendThenHold(frame.substr(0, 6000));
    // 14,000 bytes wait; 4,000 more would pass the cap: that connection alone is closed.
    const int third = sendThenHold(frame.substr(0, 4000));
    // Its complete note was still delivered, as sendThenHold waited for it; what closed the
    // connection is the partial frame after it.
    EXPECT_TRUE(closedByPeer(third));
    EXPECT_TRUE(stillOpen(first));
    EXPECT_TRUE(stillOpen(second));

    // A finished frame gives its bytes back.
    writeAll(first, frame.substr(8000));
    ASSERT_TRUE(events.waitFor("call:note", ++notesSent));
    // With first's 8,000 released, 6,000 + 4,000 = 10,000 bytes stay under the cap of 16,384.
    const int fourth = sendThenHold(frame.substr(0, 4000));
    EXPECT_TRUE(stillOpen(fourth));
    EXPECT_TRUE(stillOpen(second));
    for (int fd : {first, second, third, fourth}) ::close(fd);
}

TEST_F(SocketConnectionTest, PastItsCapAUserGivesWayToItselfAndWhenAllAreTakenTheUserHoldingTheMost) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as other users needs root";
    listen({.connectionsPerUser = 3, .connections = 5});
    auto app = makeClient();
    ASSERT_EQ(echo(*app), "hello");
    serverClock.advance(1.0);

    // Another user opens twenty connections and says nothing: past its third, each closes that
    // user's own oldest, however long the application has been silent.
    std::vector<int> other;
    // Room for three of twenty: each of the first 17 is closed in turn, and with the application's
    // one, four of the five places are taken.
    for (int i = 0; i < 20; ++i) other.push_back(test::rawConnectAs(socketPath, 4242));
    ASSERT_TRUE(events.waitFor("server:accepted", 21));
    for (int i = 0; i < 17; ++i) EXPECT_TRUE(closedByPeer(other[i])) << i;
    for (int i = 17; i < 20; ++i) EXPECT_TRUE(stillOpen(other[i])) << i;

    // The last place goes to a third user. With every place taken, a fourth user's newcomer takes
    // the place of the idlest connection of the user holding the most, not the application's,
    // silent longest, nor the third user's, which is its user's only one too.
    advanceServerClock(1.0);
    const int third = test::rawConnectAs(socketPath, 4343);
    ASSERT_TRUE(events.waitFor("server:accepted", 22));
    // Replacement lines are limited to one a second. The held line went out at the step before, so
    // after this one the next replacement is logged at once.
    advanceServerClock(1.0);
    // Uid 4242 holds three of five places, the others one each. Its three have been silent equally
    // long, so the oldest, other[17], goes.
    const int fourth = test::rawConnectAs(socketPath, 4444);
    ASSERT_TRUE(events.waitFor("server:accepted", 23));
    EXPECT_TRUE(closedByPeer(other[17]));
    for (int fd : {other[18], other[19], third, fourth}) EXPECT_TRUE(stillOpen(fd));
    EXPECT_EQ(echo(*app), "hello");
    EXPECT_EQ(logger.messages().back(), "Quorvel closed the connection of uid 4242 idle longest to make room for one "
                                        "of uid 4444: all places were taken and its user held the most");
    for (int fd : other) ::close(fd);
    for (int fd : {third, fourth}) ::close(fd);
}

TEST_F(SocketConnectionTest, EveryUidOfOneUserCountsForThatUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as other users needs root";
    // Uids 5000 to 5003 are one person's, as subordinate uids are their owner's.
    userOf = [](std::uint32_t uid) { return uid >= 5000 && uid <= 5003 ? 5000u : uid; };
    // Eleven places are three for uid 4242 and eight for the person, so the ninth connection meets
    // the user's cap, and the later newcomer the total.
    listen({.connectionsPerUser = 8, .connections = 11});
    std::vector<int> first;
    for (int i = 0; i < 3; ++i) first.push_back(test::rawConnectAs(socketPath, 4242));
    ASSERT_TRUE(events.waitFor("server:accepted", 3));
    serverClock.advance(1.0);

    // Two connections from each of the person's uids take the person's eight places; a ninth, from
    // any of them, closes the person's own oldest, whichever uid holds it.
    std::vector<int> person;
    for (uid_t uid = 5000; uid <= 5003; ++uid) {
        for (int i = 0; i < 2; ++i) person.push_back(test::rawConnectAs(socketPath, uid));
    }
    person.push_back(test::rawConnectAs(socketPath, 5003));
    ASSERT_TRUE(events.waitFor("server:accepted", 12));
    EXPECT_TRUE(closedByPeer(person[0]));

    // Every place is taken: a newcomer takes one of the person's, who holds the most, though each
    // of the person's uids holds fewer than the first user, whose connections are silent longer.
    const int newcomer = test::rawConnectAs(socketPath, 4343);
    ASSERT_TRUE(events.waitFor("server:accepted", 13));
    EXPECT_TRUE(closedByPeer(person[1]));
    for (std::size_t i = 2; i < person.size(); ++i) EXPECT_TRUE(stillOpen(person[i])) << i;
    for (int fd : first) EXPECT_TRUE(stillOpen(fd));
    EXPECT_TRUE(stillOpen(newcomer));
    for (int fd : first) ::close(fd);
    for (int fd : person) ::close(fd);
    ::close(newcomer);
}

TEST_F(SocketConnectionTest, BufferedBytesAreCappedPerUserAndAltogether) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as other users needs root";
    userOf = [](std::uint32_t uid) { return uid == 4243 ? 4242u : uid; };
    listen({.bufferedPerUser = 10000, .buffered = 16000});
    const std::string frame = noteFrame(12000);
    const int first = sendThenHold(frame.substr(0, 8000), 4242);
    // 4,000 more of the same user, from another of its uids, would pass its share: that
    // connection alone is closed.
    const int second = sendThenHold(frame.substr(0, 4000), 4243);
    // 8,000 + 4,000 = 12,000, over the user's 10,000 though under the 16,000 for all.
    EXPECT_TRUE(closedByPeer(second));
    // Another user's still fit beside them, up to what all may hold together.
    const int other = sendThenHold(frame.substr(0, 7000));
    const int past = sendThenHold(frame.substr(0, 2000), 4343);
    // 8,000 + 7,000 = 15,000 fit; 2,000 more make 17,000, over the total, although uid 4343 holds
    // nothing else.
    EXPECT_TRUE(closedByPeer(past));
    for (int fd : {first, other}) EXPECT_TRUE(stillOpen(fd));
    for (int fd : {first, second, other, past}) ::close(fd);
}

TEST_F(SocketConnectionTest, RefusedPeerIsNeverRead) {
    // The check runs before the delegate is asked, so a refused peer never becomes an accepted
    // connection.
    peerCheck = [](int) { return std::optional<std::string>("not the application"); };
    listen();
    const int fd = rawConnect(socketPath);
    writeAll(fd, "\0\0\0\x1c{\"v\":1,\"call\":\"note\"}    ");
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
    EXPECT_EQ(events.count("server:accepted"), 0);
    EXPECT_EQ(events.count("call:note"), 0);
    EXPECT_EQ(logger.messages(), std::vector<std::string>{"Quorvel refused a connection: not the application"});
}

TEST_F(SocketConnectionTest, NoServerInvalidatesTheClient) {
    auto app = makeClient();
    // Creating the client succeeds without a server; the failed connect shows up as the error of
    // the call. rfind with position 0 tests the prefix and leaves the rest of the text open.
    EXPECT_EQ(echo(*app).rfind("error: connect: ", 0), 0u);
    ASSERT_TRUE(events.waitFor("client:invalidated"));
    EXPECT_EQ(echo(*app), "error: connection invalidated");
    EXPECT_EQ(events.count("client:interrupted"), 0);
}

TEST_F(SocketConnectionTest, ClientSendsNothingToAServerOfTheWrongUser) {
    listen();
    auto app = makeClient(serverUidCheck(::geteuid() + 1));
    EXPECT_EQ(echo(*app).rfind("error: server refused: ", 0), 0u);
    ASSERT_TRUE(events.waitFor("client:invalidated"));
    // Waiting for the server's side to end before counting gives a wrongly sent echo time to show
    // up.
    ASSERT_TRUE(events.waitFor("server:invalidated"));
    EXPECT_EQ(events.count("call:echo"), 0);
}

TEST_F(SocketConnectionTest, LostServerInterruptsAndTheNextCallReconnects) {
    listen();
    auto app = makeClient();
    ASSERT_EQ(echo(*app), "hello");

    test::Events pending;
    // The server keeps this reply, so the call is still open when the connection drops.
    app->send(
        "hold", nullptr, [&](const Json&) { pending.add("reply"); }, [&](const std::string&) { pending.add("error"); });
    ASSERT_TRUE(events.waitFor("call:hold"));
    {
        std::lock_guard lock(mutex);
        accepted.back()->invalidate();
    }
    ASSERT_TRUE(events.waitFor("client:interrupted"));
    EXPECT_TRUE(pending.waitFor("error"));
    EXPECT_EQ(pending.count("reply"), 0);
    // The reply the server still holds goes nowhere.
    {
        std::lock_guard lock(mutex);
        heldReplies.back()(true);
    }

    // This call opens the second connection by itself; the test does not call resume() again.
    EXPECT_EQ(echo(*app, "back"), "back");
    EXPECT_EQ(events.count("server:accepted"), 2);
    EXPECT_EQ(events.count("client:invalidated"), 0);

    // Once the service is gone for good, the reconnection fails and the client is finished.
    listener->invalidate();
    {
        // The listener went first, so the client's next attempt finds nobody to connect to.
        std::lock_guard lock(mutex);
        accepted.back()->invalidate();
    }
    ASSERT_TRUE(events.waitFor("client:interrupted", 2));
    EXPECT_EQ(echo(*app).rfind("error: connect: ", 0), 0u);
    EXPECT_TRUE(events.waitFor("client:invalidated"));
}

TEST_F(SocketConnectionTest, ReplyOfTheWrongTypeReachesOnlyTheErrorHandler) {
    listen();
    auto app = makeClient();
    test::Events outcome;
    // The proxy turns the raw answer to a ping into a string. The server sends 5, so the
    // conversion fails and the text goes to the proxy's error handler.
    FilterServiceProxy service(app, [&](const std::string& error) { outcome.add("error:" + error); });
    service.ping([&](std::string text) { outcome.add("reply:" + text); });
    ASSERT_TRUE(outcome.waitFor("error:ping reply: expected a string"));
    EXPECT_TRUE(events.waitFor("client:interrupted"));
    // Counted after the interruption, so a reply that followed the error would be seen.
    EXPECT_EQ(outcome.all().size(), 1u);
}

TEST_F(SocketConnectionTest, ConcurrentSendersNeverInterleaveAndTheQueueIsBounded) {
    // A server that accepts and never reads.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);

    auto app = makeClient(nullptr, ConnectionOptions{64 * 1024});
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread pads with a letter of its own, so mixed frames would show. The
                // lengths run from 1,000 to 12,063 bytes, nearly 8 MB in total, far more than the
                // 64 KiB queue and the socket take. With no error handler a send that does not fit
                // is dropped silently.
                app->send("note", Json{{"t", t}, {"i", i}, {"pad", std::string(1000 + (i * 37 % 20000), 'a' + t)}},
                          nullptr, nullptr);
            }
        });
    }
    for (auto& s : senders) s.join();
    const int peer = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Lets the loop write what the socket takes; the rest stays queued, as nothing reads.
    client.loop().waitUntilIdle(5);

    test::Events outcome;
    // 100,000 bytes exceed the cap of 65,536 even with an empty queue, so the refusal does not
    // depend on timing.
    app->send(
        "echo", Json{{"pad", std::string(100000, 'z')}}, [&](const Json&) { outcome.add("reply"); },
        [&](const std::string& e) { outcome.add(e); });
    EXPECT_TRUE(outcome.waitFor("outbound queue full"));

    app->invalidate();
    // After the client has closed its end, recv returns the bytes left in the socket and then 0,
    // which ends the loop.
    ASSERT_TRUE(events.waitFor("client:invalidated"));
    std::string stream;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) stream.append(buffer, static_cast<std::size_t>(n));
    ::close(peer);
    ::close(listening);

    wire::FrameDecoder decoder;
    decoder.feed(stream);
    int frames = 0;
    // The loop ends when no whole frame is left, so one cut off by the close is not counted.
    while (auto body = decoder.next()) {
        const auto message = wire::parseMessage(*body);
        EXPECT_EQ(message.call, "note");
        const auto pad = message.args["pad"].get<std::string>();
        EXPECT_EQ(pad, std::string(pad.size(), static_cast<char>('a' + message.args["t"].get<int>())));
        ++frames;
    }
    // Some of the 1,200 notes arrived and some were dropped, so the cap really took effect.
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, kThreads * kPerThread);
}

}  // namespace
}  // namespace quorvel::xpc
