/*
 * Drives a flow tracker with built packets and checks what it asks the provider and what it
 * decides for each packet. The fixture builds and parses a packet, passes it to judge(), and the
 * tracker calls a scripted provider that logs each flow and data call as text. Tests compare that
 * log, the returned decision and the number of known flows. Time comes from a manual clock, so
 * lapses and idle limits are reached by advancing it. The last test skips the tracker and computes
 * stream offsets directly.
 */
#include "platform/nfqueue/FlowTracker.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>

#include "tests/platform/nfqueue/PacketBuilder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::nfqueue {
namespace {

using flowfilter::DataVerdict;
using flowfilter::NewFlowVerdict;
using Action = PacketDecision::Action;

/// Records every call and answers with scripted verdicts.
class RecordingProvider final : public flowfilter::FlowFilterProvider {
public:
    void startFilter(flowfilter::ErrorCompletion done) override { done(std::nullopt); }
    void stopFilter(int, std::function<void()> done) override { done(); }
    NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override {
        newFlows.push_back(flow);
        calls.push_back("new " + std::to_string(flow.id));
        return newFlowVerdict;
    }
    DataVerdict handleInboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                  std::span<const std::uint8_t> peek) override {
        return data("in", id, offset, count, peek);
    }
    DataVerdict handleOutboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                   std::span<const std::uint8_t> peek) override {
        return data("out", id, offset, count, peek);
    }
    DataVerdict handleInboundDataComplete(flowfilter::FlowId id) override {
        calls.push_back("in-complete " + std::to_string(id));
        return completeVerdict;
    }
    DataVerdict handleOutboundDataComplete(flowfilter::FlowId id) override {
        calls.push_back("out-complete " + std::to_string(id));
        return completeVerdict;
    }

    // Filters both directions and asks for a peek of one byte, which is why the first data call of
    // a flow logs "peek 1" unless a test sets another verdict.
    NewFlowVerdict newFlowVerdict{NewFlowVerdict::Kind::filterData, true, 1, true, 1};
    std::deque<DataVerdict> dataVerdicts;  // empty: pass the chunk plus 1000
    DataVerdict completeVerdict;
    std::vector<flowfilter::NewFlow> newFlows;
    std::vector<std::string> calls;

private:
    // Logs the offset, the chunk size and the number of bytes actually shown, as in "out 1 @0+10
    // peek 1". Scripted verdicts are used up in order, one per data call whatever its flow or
    // direction, so leftovers would reach a later packet.
    DataVerdict data(const char* direction, flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                     std::span<const std::uint8_t> peek) {
        calls.push_back(std::string(direction) + " " + std::to_string(id) + " @" + std::to_string(offset) + "+" +
                        std::to_string(count) + " peek " + std::to_string(peek.size()));
        // The pass count starts at the chunk's own offset, so this lets the chunk through and 1000
        // bytes after it: 10 bytes at offset 0 open a window to 1010.
        if (dataVerdicts.empty()) return {DataVerdict::Kind::passPeek, static_cast<std::uint64_t>(count) + 1000, 1};
        DataVerdict next = dataVerdicts.front();
        dataVerdicts.pop_front();
        return next;
    }
};

const Endpoint kClient = test::v4(1, 40000);
const Endpoint kServer = test::v4(2, 443);

class FlowTrackerTest : public ::testing::Test {
protected:
    PacketDecision send(test::PacketSpec spec, bool outgoing = true, std::optional<std::uint32_t> uid = 1000) {
        // The bytes stay here for the whole test. A deque does not move its elements on push_back,
        // so views of earlier packets remain valid.
        packets_.push_back(test::buildPacket(spec));
        QueuedPacket packet;
        packet.bytes = packets_.back();
        packet.headers = *parsePacket(packet.bytes, packet.bytes.size());
        packet.uid = uid;
        packet.outgoing = outgoing;
        return tracker_.judge(packet);
    }
    PacketDecision out(std::uint32_t seq, std::size_t bytes, std::string_view flags = "") {
        return send(test::tcp(kClient, kServer, seq, std::vector<std::uint8_t>(bytes, 'x'), flags));
    }
    // Swaps only the endpoints; `outgoing` stays true, as on loopback where the server's replies
    // are sent by this host too. The tracker must therefore recognise a reply by its addresses and
    // ports.
    PacketDecision in(std::uint32_t seq, std::size_t bytes, std::string_view flags = "") {
        return send(test::tcp(kServer, kClient, seq, std::vector<std::uint8_t>(bytes, 'y'), flags));
    }

    ::quorvel::test::ManualClock clock_;
    RecordingProvider provider_;
    FlowTrackerOptions options_;
    // Built from the three members above, so it has to be declared after them.
    FlowTracker tracker_{provider_, clock_, options_};
    std::deque<std::vector<std::uint8_t>> packets_;
};

TEST_F(FlowTrackerTest, OneNewFlowPerConnectionWithItsOriginAndRepliesAsInboundData) {
    EXPECT_EQ(out(1000, 0, "S").action, Action::accept);
    EXPECT_EQ(in(5000, 0, "S").action, Action::accept);  // the reply direction maps to the same flow
    // The SYN takes sequence number 1000 itself, so the first data byte is 1001 and has offset 0.
    // Neither SYN carries data, and so neither appears in the log as a data call.
    out(1001, 10);
    in(5001, 20);
    ASSERT_EQ(provider_.newFlows.size(), 1u);
    const flowfilter::NewFlow& flow = provider_.newFlows[0];
    EXPECT_EQ(flow.remoteEndpoint->hostname, "127.0.0.2");
    EXPECT_EQ(flow.remoteEndpoint->port, "443");
    EXPECT_EQ(flow.origin.localAddress, "127.0.0.1");
    EXPECT_EQ(flow.origin.localPort, 40000);
    EXPECT_EQ(flow.origin.uid, 1000u);
    EXPECT_FALSE(flow.origin.kernelOriginated);
    EXPECT_EQ(flow.origin.initiator, flowfilter::TrafficDirection::outbound);
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"new 1", "out 1 @0+10 peek 1", "in 1 @0+20 peek 1"}));

    // A packet that came in opens its flow from the receiving side; one going out without an
    // owning file is the kernel's.
    send(test::udp(test::v4(9, 53), test::v4(1, 5000), {1}), false, std::nullopt);
    send(test::udp(test::v4(1, 6000), test::v4(9, 53), {1}), true, std::nullopt);
    ASSERT_EQ(provider_.newFlows.size(), 3u);
    EXPECT_EQ(provider_.newFlows[1].origin.initiator, flowfilter::TrafficDirection::inbound);
    // For an incoming packet the destination is the local side, hence 5000 and not 53.
    EXPECT_EQ(provider_.newFlows[1].origin.localPort, 5000);
    EXPECT_FALSE(provider_.newFlows[1].origin.kernelOriginated);
    EXPECT_TRUE(provider_.newFlows[2].origin.kernelOriginated);
}

TEST_F(FlowTrackerTest, DataIsShownOnlyBeyondThePassedWindowAtStreamOffsets) {
    // The first verdict passes 400 bytes from offset 0 and asks for 4 bytes next time; the second
    // passes 60 from offset 400, up to 460. The repeated segment ends at 450 and is not shown
    // again. Sequence numbers wrap 255 bytes into the stream, so offset 400 travels as sequence
    // 145.
    provider_.dataVerdicts = {{DataVerdict::Kind::passPeek, 100 + 300, 4}, {DataVerdict::Kind::passPeek, 50 + 10, 0}};
    out(0xFFFFFF00u, 0, "S");  // the stream starts one past the SYN, across the 32-bit wrap
    out(0xFFFFFF01u, 100);      // shown: offset 0, window to 400
    out(0xFFFFFF01u + 100, 200);  // inside
    out(0xFFFFFF01u + 100, 200);  // a retransmission, inside
    out(0xFFFFFF01u + 350, 50);   // ends at 400: inside
    out(0xFFFFFF01u + 400, 50);   // beyond: shown at offset 400 with 4 bytes peeked
    out(0xFFFFFF01u + 400, 50);   // retransmitted, window now to 460: inside
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"new 1", "out 1 @0+100 peek 1", "out 1 @400+50 peek 4"}));

    // UDP offsets count datagram payloads.
    provider_.calls.clear();
    // Each verdict passes just the three bytes shown, so the window ends at 3 and then at 6, and
    // each next datagram lies beyond it. The third call finds the script empty and gets the
    // default verdict. The same endpoints under UDP are a separate flow, number 2.
    provider_.dataVerdicts = {{DataVerdict::Kind::passPeek, 3, 1}, {DataVerdict::Kind::passPeek, 3, 1}};
    for (int i = 0; i < 3; ++i) send(test::udp(kClient, kServer, {1, 2, 3}));
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"new 2", "out 2 @0+3 peek 1", "out 2 @3+3 peek 1",
                                                         "out 2 @6+3 peek 1"}));
}

TEST_F(FlowTrackerTest, VerdictsDecideThePacketAndTheConnection) {
    // Allowed outright: marked for the kernel and forgotten.
    provider_.newFlowVerdict = {NewFlowVerdict::Kind::allow};
    EXPECT_EQ(out(1, 0, "S").action, Action::acceptAndAllow);
    EXPECT_EQ(tracker_.flowCount(), 0u);

    // A window as large as the kernel threshold: the connection continues in the kernel.
    provider_.newFlowVerdict = {NewFlowVerdict::Kind::filterData, true, 1, true, 1};
    // The chunk is 10 bytes, so exactly `kernelPassWindow` remains open after it, which is already
    // enough to hand the connection over.
    provider_.dataVerdicts = {{DataVerdict::Kind::passPeek, 10 + options_.kernelPassWindow, 1}};
    send(test::tcp(test::v4(1, 2), kServer, 1, {}, "S"));
    EXPECT_EQ(send(test::tcp(test::v4(1, 2), kServer, 2, std::vector<std::uint8_t>(10))).action,
              Action::acceptAndAllow);
    EXPECT_EQ(tracker_.flowCount(), 1u);  // still known, for re-enforcement

    // Neither direction filtered is an allow.
    provider_.newFlowVerdict = {NewFlowVerdict::Kind::filterData, false, 0, false, 0};
    EXPECT_EQ(send(test::tcp(test::v4(1, 3), kServer, 1, {}, "S")).action, Action::acceptAndAllow);

    // A data drop of a TCP flow destroys its socket.
    provider_.newFlowVerdict = {NewFlowVerdict::Kind::filterData, true, 1, true, 1};
    provider_.dataVerdicts = {{DataVerdict::Kind::drop}};
    // The first flow on these endpoints was allowed and forgotten, so this SYN opens a new one. It
    // passes, and the scripted drop falls on the data that follows.
    out(1, 0, "S");
    const PacketDecision dropped = out(2, 5);
    EXPECT_EQ(dropped.action, Action::drop);
    EXPECT_EQ(dropped.destroy, (SocketTuple{IPPROTO_TCP, kClient, kServer}));
}

TEST_F(FlowTrackerTest, DropsAreRememberedUntilTheyLapseOrThePolicyChanges) {
    provider_.newFlowVerdict = {NewFlowVerdict::Kind::drop};
    const PacketDecision first = out(1, 0, "S");
    EXPECT_EQ(first.action, Action::drop);
    EXPECT_EQ(first.destroy, (SocketTuple{IPPROTO_TCP, kClient, kServer}));
    EXPECT_EQ(out(1, 0, "S").action, Action::drop);  // a retransmitted SYN asks nobody
    EXPECT_EQ(out(1, 0, "R").action, Action::accept) << "the destroyed socket's reset tells the peer";
    // Only packets without payload get through here: the ten bytes on the next line are dropped.
    // The reset does not clear the memory of the drop either, as the provider has still been asked
    // just once.
    EXPECT_EQ(in(7, 0).action, Action::accept) << "and so may the peer's challenge ACK";
    EXPECT_EQ(out(2, 10).action, Action::drop);
    EXPECT_EQ(provider_.newFlows.size(), 1u);
    clock_.advance(2.0);
    out(1, 0, "S");
    EXPECT_EQ(provider_.newFlows.size(), 2u);
    // The clock stands still since the last SYN, so the third question to the provider can only
    // come from forgetting the drops.
    tracker_.forgetDrops();
    out(1, 0, "S");
    EXPECT_EQ(provider_.newFlows.size(), 3u);

    // UDP keeps its socket: one blocked destination must not kill the others.
    const PacketDecision udp = send(test::udp(kClient, kServer, {1}));
    EXPECT_EQ(udp.action, Action::drop);
    EXPECT_FALSE(udp.destroy);
}

TEST_F(FlowTrackerTest, UpdatesApplyToTheNextPacketAndCutConnectionsAtOnce) {
    out(1, 0, "S");
    const FlowId queued = provider_.newFlows.back().id;
    // The result names the connection to cut, with the local endpoint first, the side that opened
    // it, and whether it had been passed to the kernel. Here only a SYN was seen, so the last is
    // false.
    EXPECT_EQ(tracker_.update(queued, {DataVerdict::Kind::drop}, flowfilter::TrafficDirection::any),
              (CutFlow{{IPPROTO_TCP, kClient, kServer}, flowfilter::TrafficDirection::outbound, false}))
        << "a queued flow was never marked allowed";
    EXPECT_EQ(in(1, 0, "S").action, Action::drop);

    const Endpoint other = test::v4(1, 40001);
    send(test::tcp(other, kServer, 1, {}, "S"));
    const FlowId allowed = provider_.newFlows.back().id;
    // Allowing cuts nothing, so nothing is returned. The verdict takes effect with the next
    // packet, which is marked for the kernel, and the flow is then forgotten.
    EXPECT_FALSE(tracker_.update(allowed, {DataVerdict::Kind::allow}, flowfilter::TrafficDirection::any));
    EXPECT_EQ(send(test::tcp(other, kServer, 2, {1})).action, Action::acceptAndAllow);
    EXPECT_EQ(tracker_.update(allowed, {DataVerdict::Kind::drop}, flowfilter::TrafficDirection::any), std::nullopt)
        << "a forgotten flow has nothing left to cut";

    // A connection passing in the kernel sends nothing more here: its socket is the only handle.
    provider_.dataVerdicts = {{DataVerdict::Kind::passPeek, 1 + options_.kernelPassWindow, 1}};
    const Endpoint third = test::v4(1, 40002);
    send(test::tcp(third, kServer, 1, {}, "S"));
    send(test::tcp(third, kServer, 2, {1}));
    const FlowId inKernel = provider_.newFlows.back().id;
    EXPECT_EQ(tracker_.update(inKernel, {DataVerdict::Kind::drop}, flowfilter::TrafficDirection::any),
              (CutFlow{{IPPROTO_TCP, third, kServer}, flowfilter::TrafficDirection::outbound, true}));
    // The first update already cut the flow; a repeated drop must not report it a second time.
    EXPECT_EQ(tracker_.update(inKernel, {DataVerdict::Kind::drop}, flowfilter::TrafficDirection::any), std::nullopt);
}

TEST_F(FlowTrackerTest, FinEndsItsDirectionResetEndsBoth) {
    out(1, 0, "S");
    // A FIN may carry data: the three bytes belong to the stream before its end, so completion is
    // the last call logged. The flow is removed only once the other direction has finished as
    // well.
    out(2, 3, "F");
    EXPECT_EQ(provider_.calls.back(), "out-complete 1");
    in(9, 0, "F");
    EXPECT_EQ(provider_.calls.back(), "in-complete 1");
    EXPECT_EQ(tracker_.flowCount(), 0u);

    send(test::tcp(test::v4(1, 7), kServer, 1, {}, "S"));
    provider_.calls.clear();
    send(test::tcp(test::v4(1, 7), kServer, 2, {}, "R"));
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"in-complete 2", "out-complete 2"}));
    EXPECT_EQ(tracker_.flowCount(), 0u);

    // A reset nobody knows is not a new flow.
    out(5, 0, "R");
    EXPECT_EQ(provider_.newFlows.size(), 2u);
}

TEST_F(FlowTrackerTest, SweepsEndIdleUdpAndTcpWithoutASocketAndTheTableStaysBounded) {
    send(test::udp(kClient, kServer, {1}));
    out(1, 0, "S");
    clock_.advance(119);
    // The callback says whether a tuple still has a socket. At 119 idle seconds the UDP flow
    // survives; at 120 it ends although the callback answers true. The TCP flow stays until the
    // callback denies its socket.
    tracker_.sweep([](const SocketTuple&) { return true; });
    EXPECT_EQ(tracker_.flowCount(), 2u);
    clock_.advance(1);
    provider_.calls.clear();
    tracker_.sweep([](const SocketTuple&) { return true; });
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"in-complete 1", "out-complete 1"}));
    tracker_.sweep([](const SocketTuple& t) { return t.protocol != IPPROTO_TCP; });
    EXPECT_EQ(tracker_.flowCount(), 0u);

    FlowTrackerOptions small;
    small.limits.maxFlows = 2;
    small.limits.maxDrops = 4;
    RecordingProvider provider;
    FlowTracker tracker(provider, clock_, small);
    const auto judgeUdpFrom = [&](const Endpoint& local) {
        auto bytes = test::buildPacket(test::udp(local, kServer, {1}));
        QueuedPacket packet{*parsePacket(bytes, bytes.size()), bytes, 0u, true};
        tracker.judge(packet);
    };
    // One second apart, so that port 1 is clearly the oldest. With room for two, the third flow
    // evicts it, and the provider hears of its end as flow 1.
    for (std::uint16_t port = 1; port <= 3; ++port) {
        judgeUdpFrom(test::v4(1, port));
        clock_.advance(1);
    }
    EXPECT_EQ(tracker.flowCount(), 2u);
    EXPECT_NE(std::find(provider.calls.begin(), provider.calls.end(), "out-complete 1"), provider.calls.end())
        << "the oldest flow was evicted and ended";

    // New tuples dropped at once, as a flood of spoofed sources is, end no tracked flow.
    provider.newFlowVerdict = {NewFlowVerdict::Kind::drop};
    provider.calls.clear();
    for (std::uint16_t port = 100; port < 200; ++port) judgeUdpFrom(test::v4(9, port));
    // Three earlier flows plus one hundred dropped ones. Drops pushed out by later drops are not
    // reported as completed, so the log holds the hundred "new" entries alone.
    EXPECT_EQ(provider.newFlows.size(), 103u);
    EXPECT_EQ(provider.calls.size(), 100u) << "nothing but the new flows";
    // The count covers both kinds: two tracked flows and the four drops that `maxDrops` retains.
    EXPECT_EQ(tracker.flowCount(), 2u + 4u);
}

TEST(FlowTableTest, TcpOffsetsFollowSequenceNumbersBeyondFourGigabytes) {
    StreamState stream;
    PacketHeaders h;
    h.protocol = IPPROTO_TCP;
    h.tcpSequence = 100;
    h.syn = true;
    EXPECT_EQ(FlowTable::streamOffset(stream, h), 0u);
    h.syn = false;
    h.payloadLength = 1u << 30;
    std::uint64_t expected = 0;
    // Six segments of 1 GiB reach past what 32 bits can hold. The fifth has sequence 101, the same
    // as the first, but offset 4294967296, so the offset has to come from the position remembered
    // in `stream`.
    for (int i = 0; i < 6; ++i) {
        h.tcpSequence = static_cast<std::uint32_t>(101 + expected);
        EXPECT_EQ(FlowTable::streamOffset(stream, h), expected);
        expected += h.payloadLength;
    }
    // Ten bytes before the end of what was seen. It must map backwards to 6 GiB minus 10, and not
    // be taken for data almost 4 GiB ahead.
    h.tcpSequence = static_cast<std::uint32_t>(101 + expected - 10);  // an old segment once more
    h.payloadLength = 10;
    EXPECT_EQ(FlowTable::streamOffset(stream, h), expected - 10);
}

}  // namespace
}  // namespace quorvel::nfqueue
