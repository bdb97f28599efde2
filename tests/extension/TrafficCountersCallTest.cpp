/*
 * Sends the traffic counters call through a FilterDataProvider built on fakes and checks the
 * reply. Byte counts start in the fake sockets, pass through TrafficTotals and reach the provider,
 * which picks what to send by the uid set on the fake connection. Each test hands its connection
 * to shouldAcceptNewConnection before calling on it. Names and paths travel in a string table that
 * the processes point into by index, and a caller can say how much of it it already holds.
 */
#include <gtest/gtest.h>

#include "extension/FilterDataProvider.h"
#include "platform/flowfilter/TestFlowDriver.h"
#include "shared/StrictJson.h"
#include "tests/extension/FakeConnection.h"
#include "tests/extension/TrafficFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::extension {
namespace {

/// The service with two users' processes counted: pid 10 of uid 1000, pid 20 of uid 1001.
class TrafficCountersCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        processes.running[10] = {1, "mine", "/usr/bin/mine"};
        processes.running[20] = {1, "theirs", "/usr/bin/theirs"};
        // The first argument is the key under which a later test finds this socket again in
        // sockets.map; the last is the uid the replies are filtered by.
        sockets.socket(1, 10, 1, 1000).bytesOut = 5;
        sockets.socket(2, 20, 1, 1001).bytesIn = 9;
    }

    // A null pointer stands for a service that does not count. Otherwise the provider is given the
    // fixture's own object, which outlives the provider local to each test.
    std::shared_ptr<FilterDataProvider> make(TrafficTotals* traffic) {
        return FilterDataProvider::create({
            .host = driver,
            .resolver = resolver,
            .enforcementQueue = enforcement,
            .clock = time.clock(),
            .logger = logger,
            .makeListener = [this](xpc::ListenerDelegate&) { return std::make_unique<quorvel::test::FakeListener>(record); },
            .rules = VerdictRules{"/opt/Quorvel"},
            .traffic = traffic,
        });
    }
    /// The pids a peer running as `uid` is sent.
    std::vector<std::int32_t> pidsFor(FilterDataProvider& provider, std::optional<std::uint32_t> uid) {
        auto connection = std::make_shared<quorvel::test::FakeConnection>();
        connection->uid = uid;
        EXPECT_TRUE(provider.shouldAcceptNewConnection(connection));
        const auto result = connection->call(std::string(protocol::kTrafficCounters));
        EXPECT_TRUE(result);
        const auto reply = protocol::decodeTrafficCounters(*result);
        EXPECT_TRUE(reply.available);
        std::vector<std::int32_t> pids;
        for (const auto& p : reply.processes) pids.push_back(p.pid);
        return pids;
    }

    // Members are built in the order declared: enforcement needs time, and totals needs sockets,
    // processes and the clock, so each must come before its user.
    quorvel::test::VirtualTime time;
    quorvel::test::ManualQueue& enforcement = time.makeQueue();
    flowfilter::TestFlowDriver driver;
    flowfilter::ScriptedSourceResolver resolver;
    log::CapturingLogger logger;
    quorvel::test::FakeListener::Record record;
    test::FakeSockets sockets;
    test::FakeProcesses processes;
    TrafficTotals totals{sockets, processes, time.clock()};
};

TEST_F(TrafficCountersCallTest, APeerIsSentOnlyWhatItsUserMaySeeThroughProc) {
    auto provider = make(&totals);
    // Root sees both processes, and each user only their own. A uid with no processes still gets
    // an available reply, just an empty one, and so does a peer whose uid is not known.
    EXPECT_EQ(pidsFor(*provider, 0u), (std::vector<std::int32_t>{10, 20}));
    EXPECT_EQ(pidsFor(*provider, 1000u), (std::vector<std::int32_t>{10}));
    EXPECT_EQ(pidsFor(*provider, 1001u), (std::vector<std::int32_t>{20}));
    EXPECT_EQ(pidsFor(*provider, 4242u), (std::vector<std::int32_t>{}));
    EXPECT_EQ(pidsFor(*provider, std::nullopt), (std::vector<std::int32_t>{}));
}

TEST_F(TrafficCountersCallTest, EachRequestCollectsTheLatestFigures) {
    auto provider = make(&totals);
    auto connection = std::make_shared<quorvel::test::FakeConnection>();
    connection->uid = 1000;
    provider->shouldAcceptNewConnection(connection);
    const auto bytesOut = [&] {
        return protocol::decodeTrafficCounters(*connection->call(std::string(protocol::kTrafficCounters)))
            .processes.at(0)
            .bytesOut;
    };
    EXPECT_EQ(bytesOut(), 5);
    // The figure is changed in the fake alone and the test never calls collect(), so 905 can only
    // appear if the request itself collects.
    sockets.map[1].bytesOut = 905;
    EXPECT_EQ(bytesOut(), 905);
}

TEST_F(TrafficCountersCallTest, EachNameAndPathIsSentOnceAndOnlyToItsUser) {
    auto provider = make(&totals);
    const auto connect = [&](std::uint32_t uid) {
        auto connection = std::make_shared<quorvel::test::FakeConnection>();
        connection->uid = uid;
        provider->shouldAcceptNewConnection(connection);
        return connection;
    };
    const auto ask = [](quorvel::test::FakeConnection& connection, const xpc::Json& args) {
        return protocol::decodeTrafficCounters(*connection.call(std::string(protocol::kTrafficCounters), args));
    };
    auto mine = connect(1000);
    const auto first = ask(*mine, nullptr);
    // first is the index of the first string sent. Here "mine" is 0 and its path 1, so the
    // process's executablePath is 1.
    EXPECT_EQ(first.first, 0u);
    EXPECT_EQ(first.strings, (std::vector<std::string>{"mine", "/usr/bin/mine"}));
    ASSERT_EQ(first.processes.size(), 1u);
    EXPECT_EQ(first.strings.at(first.processes[0].executablePath), "/usr/bin/mine");

    // Holding them, the caller is sent no strings, and the same numbers.
    const auto next = ask(*mine, protocol::encodeTrafficCountersRequest({.table = first.table, .known = 2}));
    EXPECT_EQ(next.table, first.table);
    // known = 2 means the caller holds indexes 0 and 1, so the reply starts at 2 and has nothing
    // to add.
    EXPECT_EQ(next.first, 2u);
    EXPECT_TRUE(next.strings.empty());
    // The indexes are compared too, so strings received earlier still resolve them.
    EXPECT_EQ(next.processes, first.processes);
    // A caller that holds another table (of a daemon that ran before) is sent this one whole.
    EXPECT_EQ(ask(*mine, protocol::encodeTrafficCountersRequest({.table = first.table + 1, .known = 2})).strings,
              first.strings);

    // Another user's caller has a table of its own, without this user's names.
    auto theirs = connect(1001);
    // Presents the first user's table number on purpose. If it were honoured, the strings would be
    // left out and the indexes would point into a table this caller never received.
    const auto other = ask(*theirs, protocol::encodeTrafficCountersRequest({.table = first.table, .known = 2}));
    EXPECT_NE(other.table, first.table);
    EXPECT_EQ(other.strings, (std::vector<std::string>{"theirs", "/usr/bin/theirs"}));
}

TEST_F(TrafficCountersCallTest, WithoutCountingTheAnswerSaysUnavailable) {
    auto provider = make(nullptr);
    auto connection = std::make_shared<quorvel::test::FakeConnection>();
    connection->uid = 0;
    provider->shouldAcceptNewConnection(connection);
    // Compares the raw reply, not the decoded one, so any further field would fail the test, even
    // for root.
    EXPECT_EQ(connection->call(std::string(protocol::kTrafficCounters)), (xpc::Json{{"available", false}}));
}

}  // namespace
}  // namespace quorvel::extension
