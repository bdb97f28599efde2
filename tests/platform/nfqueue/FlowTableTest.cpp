/*
 * Checks how a flow table with room for three tracked flows and two remembered drops makes space.
 * The fixture inserts UDP flows that differ only in local port, then either keeps them as tracked
 * or marks them dropped. Evicted flows collect in `evicted`, and time moves only when a test
 * changes `now`.
 */
#include "platform/nfqueue/FlowTable.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <vector>

#include "tests/platform/nfqueue/PacketBuilder.h"

namespace quorvel::nfqueue {
namespace {

const Endpoint kRemote = test::v4(2, 53);

class BoundedFlowTable : public ::testing::Test {
protected:
    Flow& add(std::uint16_t port) {
        Flow& flow = table.insert(IPPROTO_UDP, test::v4(1, port), kRemote, TrafficDirection::outbound, now);
        table.keep(flow, evicted);
        return flow;
    }
    // Never goes through keep(), the call that hands out evicted flows, so a flow dropped at once
    // cannot displace a tracked one.
    void addDropped(std::uint16_t port) {
        table.markDropped(table.insert(IPPROTO_UDP, test::v4(1, port), kRemote, TrafficDirection::outbound, now), now);
    }
    bool knows(std::uint16_t port) { return table.find(IPPROTO_UDP, test::v4(1, port), kRemote, now).flow != nullptr; }
    std::vector<std::uint16_t> evictedPorts() const {
        std::vector<std::uint16_t> ports;
        for (const Flow& flow : evicted) ports.push_back(flow.local.port);
        return ports;
    }

    FlowTable table{{.maxFlows = 3, .maxDrops = 2}};
    std::vector<Flow> evicted;
    dispatch::Seconds now = 1;
};

TEST_F(BoundedFlowTable, AtTheBoundTheLeastRecentlyActiveFlowGivesWay) {
    Flow& first = add(1);
    now = 2;
    add(2);
    now = 3;
    add(3);
    now = 4;
    // Flow 1 was last active at 4 now, flow 2 at 2 and flow 3 at 3, so adding 4 and 5 evicts 2 and
    // then 3. `first` is used after two more insertions, so references must survive them.
    table.touch(first, now);
    now = 5;
    add(4);
    add(5);
    EXPECT_EQ(evictedPorts(), (std::vector<std::uint16_t>{2, 3}));
    EXPECT_TRUE(knows(1) && knows(4) && knows(5));
    EXPECT_FALSE(knows(2) || knows(3));

    // A new flow dropped at once makes none give way.
    addDropped(6);
    EXPECT_EQ(evicted.size(), 2u);
    EXPECT_EQ(table.trackedCount(), 3u);
}

TEST_F(BoundedFlowTable, DropsHaveABoundOfTheirOwnAndAFloodOfThemEndsNoTrackedFlow) {
    for (std::uint16_t port = 1; port <= 3; ++port) add(port);
    // A thousand drops, ports 100 to 1099, of which the bound of two leaves 1098 and 1099.
    for (std::uint16_t port = 100; port < 1100; ++port) addDropped(port);
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(table.trackedCount(), 3u);
    EXPECT_EQ(table.dropCount(), 2u);
    EXPECT_TRUE(knows(1) && knows(2) && knows(3));
    EXPECT_TRUE(knows(1098) && knows(1099)) << "the newest drops are remembered";
    EXPECT_FALSE(knows(1097));

    // A tracked flow dropped later pushes out the oldest drop, still no tracked flow.
    table.markDropped(*table.find(IPPROTO_UDP, test::v4(1, 3), kRemote, now).flow, now);
    EXPECT_TRUE(knows(3) && knows(1099));
    EXPECT_FALSE(knows(1098));
    EXPECT_EQ(table.size(), 4u);

    // Every drop was marked at time 1, so both lapse here. They leave without being returned by
    // expire(), while tracked flows 1 and 2 stay.
    now += FlowTableLimits{}.dropMemory;
    EXPECT_TRUE(table.expire(now).empty());
    EXPECT_EQ(table.dropCount(), 0u);
    EXPECT_EQ(table.trackedCount(), 2u);
}

}  // namespace
}  // namespace quorvel::nfqueue
