#include "platform/nfqueue/SocketJudge.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <map>
#include <set>
#include <string>

#include "tests/support/VirtualTime.h"

namespace quorvel::nfqueue {
namespace {

using flowfilter::NewFlowVerdict;
using Kind = SocketVerdict::Kind;

/// The kernel's side as a table: what the programs filed, which sockets wait in the queue, and the
/// verdicts set.
class FakeKernel final : public SocketKernel {
public:
    std::optional<Pending> takePending(const PendingKey& key) override {
        auto it = filed.find(key.local.port);
        if (it == filed.end()) return std::nullopt;
        Pending p = it->second;
        filed.erase(it);
        return p;
    }
    std::optional<bool> waitingInQueue(std::uint64_t cookie) const override {
        if (unrecorded.contains(cookie)) return std::nullopt;
        return waiting.contains(cookie);
    }
    void setVerdict(std::uint64_t cookie, std::uint32_t generation, const SocketVerdict& verdict) override {
        verdicts[cookie] = {generation, verdict};
    }
    std::optional<SocketVerdict> verdict(std::uint64_t cookie, std::uint32_t generation) const override {
        auto it = verdicts.find(cookie);
        if (it == verdicts.end() || it->second.first != generation) return std::nullopt;
        return it->second.second;
    }
    void forgetVerdict(std::uint64_t cookie) override { verdicts.erase(cookie); }
    std::optional<PendingSender> recordedSender(std::uint64_t cookie) const override {
        auto it = records.find(cookie);
        if (it == records.end() || !recorded(cookie)) return std::nullopt;
        return it->second;
    }
    bool recorded(std::uint64_t cookie) const override {
        return !unrecorded.contains(cookie) && !gone.contains(cookie);
    }
    void configure(bool filtering, std::uint32_t generation, bool, std::int64_t quota, bool) override {
        configured = {filtering, generation, quota};
    }

    /// Files a packet of `cookie` under the local port, as the record program would.
    void file(std::uint16_t port, std::uint64_t cookie, std::optional<std::uint32_t> senderUid = 1000,
              std::uint64_t listener = 0) {
        auto& slots = filed[port].senders;
        std::optional<flowfilter::RecordedSender> recorded;
        if (senderUid) recorded = flowfilter::RecordedSender{{.tgid = static_cast<std::uint32_t>(cookie), .uid = *senderUid}};
        if (listener) recorded->how = flowfilter::RecordedSender::How::accepted;
        slots.push_back({cookie, 1, recorded, listener, senderUid});
        records[cookie] = {cookie, 0, recorded, listener, senderUid};
        waiting.insert(cookie);
    }
    Kind other(std::uint64_t cookie) const { return verdicts.at(cookie).second.other; }

    std::map<std::uint16_t, Pending> filed;
    std::set<std::uint64_t> waiting;
    std::set<std::uint64_t> unrecorded;
    std::set<std::uint64_t> gone;  // released: their records went with them
    std::map<std::uint64_t, PendingSender> records;
    std::map<std::uint64_t, std::pair<std::uint32_t, SocketVerdict>> verdicts;
    std::tuple<bool, std::uint32_t, std::int64_t> configured{};
};

/// Judges by the recorded process's tgid: the tgids in `blocked` are dropped, the others get the
/// answer in `allowAs`.
class TgidProvider final : public flowfilter::FlowFilterProvider {
public:
    void startFilter(flowfilter::ErrorCompletion done) override { done(std::nullopt); }
    void stopFilter(int, std::function<void()> done) override { done(); }
    NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override {
        flows.push_back(flow);
        if (!flow.origin.recorded || flow.origin.socketCookie == 0) {
            return {flow.origin.kernelOriginated ? NewFlowVerdict::Kind::allow : NewFlowVerdict::Kind::drop};
        }
        if (blocked.contains(flow.origin.recorded->process.tgid)) return {NewFlowVerdict::Kind::drop};
        return {allowAs};
    }
    flowfilter::DataVerdict handleInboundData(flowfilter::FlowId, std::int64_t, std::int64_t,
                                              std::span<const std::uint8_t>) override {
        return {};
    }
    flowfilter::DataVerdict handleOutboundData(flowfilter::FlowId, std::int64_t, std::int64_t,
                                               std::span<const std::uint8_t>) override {
        return {};
    }
    flowfilter::DataVerdict handleInboundDataComplete(flowfilter::FlowId id) override {
        completed.insert(id);
        return {};
    }
    flowfilter::DataVerdict handleOutboundDataComplete(flowfilter::FlowId) override { return {}; }

    std::set<std::uint32_t> blocked;
    NewFlowVerdict::Kind allowAs = NewFlowVerdict::Kind::allow;
    std::vector<flowfilter::NewFlow> flows;
    std::set<flowfilter::FlowId> completed;
};

QueuedPacket packet(int protocol, std::uint16_t localPort, const char* peer = "203.0.113.9",
                    std::optional<std::uint32_t> uid = 1000) {
    QueuedPacket p;
    p.headers.protocol = protocol;
    p.headers.source = {IpAddress::v4(192, 0, 2, 1), localPort};
    p.headers.destination = {*IpAddress::fromText(peer), 53};
    p.uid = uid;
    return p;
}

class SocketJudgeTest : public ::testing::Test {
protected:
    SocketDecision judge(const QueuedPacket& p) { return judge_.judge(p); }

    quorvel::test::VirtualTime time_;
    FakeKernel kernel_;
    TgidProvider provider_;
    SocketJudge judge_{provider_, kernel_, time_.clock(), SocketJudge::Limits{.trackedSockets = 2}};
};

TEST_F(SocketJudgeTest, APacketIsJudgedByTheSocketsTheKernelNamedAndEachGetsItsOwnVerdict) {
    provider_.blocked = {2};
    const struct {
        const char* what;
        std::vector<std::uint64_t> senders;
        bool pass;
    } cases[] = {
        {"one allowed socket", {1}, true},
        {"one blocked socket", {2}, false},
        // Another socket on the same port: the packet may be either's, so both must be allowed.
        {"an allowed and a blocked socket sharing the port", {3, 2}, false},
        {"nobody named", {}, false},
    };
    std::uint16_t port = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++port;
        kernel_.verdicts.clear();
        for (const auto cookie : c.senders) kernel_.file(port, cookie);
        EXPECT_EQ(judge(packet(IPPROTO_UDP, port)).pass, c.pass);
        for (const auto cookie : c.senders) {
            const bool blocked = provider_.blocked.contains(static_cast<std::uint32_t>(cookie));
            EXPECT_EQ(kernel_.other(cookie), blocked ? Kind::block : Kind::allow);
        }
    }
    // The unnamed packet was judged as nobody's, and nothing was set for it.
    EXPECT_EQ(provider_.flows.back().origin.socketCookie, 0u);
}

TEST_F(SocketJudgeTest, LaterQueuedPacketsOfAJudgedSocketUseItsVerdictAndOthersAreLeftOut) {
    kernel_.file(7, 11);
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 7)).pass);
    ASSERT_EQ(provider_.flows.size(), 1u);
    EXPECT_EQ(provider_.flows[0].origin.socketCookie, 11u);
    EXPECT_EQ(provider_.flows[0].origin.recorded->process.tgid, 11u);
    // The second packet was filed before the first was taken: nothing new is filed for it.
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 7)).pass);
    EXPECT_EQ(provider_.flows.size(), 1u);

    // A blocked socket that sent on the port earlier but has nothing left in the queue cannot
    // have sent this packet.
    provider_.blocked = {12};
    kernel_.file(7, 12);
    EXPECT_FALSE(judge(packet(IPPROTO_UDP, 7)).pass);
    kernel_.waiting.erase(12);
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 7)).pass);

    // What was filed is forgotten a while after; then an unnamed packet is nobody's.
    time_.advance(3);
    kernel_.waiting.clear();
    EXPECT_FALSE(judge(packet(IPPROTO_UDP, 7)).pass);
}

// Another user's socket on the same addresses (a reused port) has not sent a packet the queue names
// this user's: it cannot have it dropped. Without a name both must be allowed.
TEST_F(SocketJudgeTest, ASocketOfAnotherUserSharingTheAddressesIsNotThePacketsSender) {
    provider_.blocked = {24};
    const struct {
        std::optional<std::uint32_t> packetUid;
        bool pass;
    } cases[] = {{1000, true}, {2000, false}, {std::nullopt, false}};
    std::uint16_t port = 32;
    for (const auto& c : cases) {
        ++port;
        kernel_.file(port, 23, 1000);
        kernel_.file(port, 24, 2000);
        EXPECT_EQ(judge(packet(IPPROTO_TCP, port, "203.0.113.9", c.packetUid)).pass, c.pass)
            << (c.packetUid ? std::to_string(*c.packetUid) : "none");
    }
}

TEST_F(SocketJudgeTest, ABlockedTcpSocketIsDestroyedByItsCookieAndOverflowNeverPasses) {
    provider_.blocked = {21};
    kernel_.file(30, 21);
    const SocketDecision tcp = judge(packet(IPPROTO_TCP, 30));
    EXPECT_FALSE(tcp.pass);
    ASSERT_TRUE(tcp.destroy);
    EXPECT_EQ(tcp.destroyCookie, 21u);

    kernel_.file(31, 22);
    kernel_.filed[31].overflow = true;
    EXPECT_FALSE(judge(packet(IPPROTO_UDP, 31)).pass);
    EXPECT_EQ(kernel_.other(22), Kind::allow);
}

TEST_F(SocketJudgeTest, OnlyAnUnrecordedSocketWithoutAnOwnerIsTheKernels) {
    kernel_.file(40, 31, std::nullopt);
    kernel_.unrecorded.insert(31);
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 40, "203.0.113.9", std::nullopt)).pass);
    EXPECT_TRUE(provider_.flows.back().origin.kernelOriginated);
    // The kernel's reset on a user's connection shares its addresses.
    kernel_.file(42, 33);
    kernel_.file(42, 34, std::nullopt);
    kernel_.unrecorded.insert(34);
    EXPECT_TRUE(judge(packet(IPPROTO_TCP, 42, "203.0.113.9", std::nullopt)).pass);
    EXPECT_FALSE(provider_.flows[provider_.flows.size() - 2].origin.kernelOriginated);
    EXPECT_TRUE(provider_.flows.back().origin.kernelOriginated);
    // With an owner, it is a socket older than the records: not the kernel's.
    kernel_.file(41, 32, std::nullopt);
    kernel_.unrecorded.insert(32);
    EXPECT_FALSE(judge(packet(IPPROTO_UDP, 41)).pass);
    EXPECT_FALSE(provider_.flows.back().origin.kernelOriginated);
}

TEST_F(SocketJudgeTest, VerdictsFollowThePeersClassAndLapseWithThePolicy) {
    kernel_.file(50, 41);
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 50, "127.0.0.1")).pass);
    EXPECT_EQ(kernel_.verdicts.at(41).second.loopback, Kind::allow);
    EXPECT_EQ(kernel_.other(41), Kind::unknown);  // other peers are judged on their own

    kernel_.file(51, 42);
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 51)).pass);
    EXPECT_EQ(kernel_.verdicts.at(42).second.loopback, Kind::allow);  // what others may reach, loopback may

    judge_.policyChanged({.filtering = true, .localAsLoopback = true, .remainingQuotaBytes = 500});
    EXPECT_EQ(kernel_.configured, std::make_tuple(true, judge_.generation(), std::int64_t{500}));
    EXPECT_FALSE(kernel_.verdict(42, judge_.generation()));
    // Private peers now count as loopback.
    kernel_.file(52, 43);
    EXPECT_TRUE(judge(packet(IPPROTO_UDP, 52, "10.1.2.3")).pass);
    EXPECT_EQ(kernel_.verdicts.at(43).second.loopback, Kind::allow);
    EXPECT_EQ(kernel_.other(43), Kind::unknown);
}

TEST_F(SocketJudgeTest, AnAcceptedSocketsVerdictGoesToItsListenerForTheSocketsItAcceptsLater) {
    provider_.allowAs = NewFlowVerdict::Kind::filterData;
    kernel_.file(70, 71, 1000, 99);
    EXPECT_TRUE(judge(packet(IPPROTO_TCP, 70)).pass);
    const SocketVerdict& listener = kernel_.verdicts.at(99).second;
    EXPECT_EQ(listener.other, Kind::allow);
    EXPECT_EQ(listener.loopback, Kind::allow);
    EXPECT_TRUE(listener.otherQuota);
    EXPECT_FALSE(listener.tracked);  // only the socket judged is followed
    EXPECT_EQ(kernel_.verdicts.at(99).first, judge_.generation());
}

TEST_F(SocketJudgeTest, CountedSocketsAreRememberedUntilTheyGoAndALaterDropBlocksThem) {
    provider_.allowAs = NewFlowVerdict::Kind::filterData;
    for (std::uint64_t cookie : {61, 62, 63}) {
        kernel_.file(static_cast<std::uint16_t>(cookie), cookie);
        EXPECT_TRUE(judge(packet(IPPROTO_TCP, static_cast<std::uint16_t>(cookie))).pass);
        EXPECT_TRUE(kernel_.verdicts.at(cookie).second.otherQuota);
        EXPECT_TRUE(kernel_.verdicts.at(cookie).second.tracked);
    }
    // At the bound the oldest is let go, its flow ended, without being judged again.
    EXPECT_EQ(judge_.trackedCount(), 2u);
    const flowfilter::FlowId first = provider_.flows[0].id, second = provider_.flows[1].id, third = provider_.flows[2].id;
    EXPECT_TRUE(provider_.completed.contains(first));
    EXPECT_EQ(provider_.flows.size(), 3u);

    judge_.released(62);
    EXPECT_TRUE(provider_.completed.contains(second));
    EXPECT_FALSE(judge_.owns(second));

    const auto cut = judge_.update(third, {flowfilter::DataVerdict::Kind::drop});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->cookie, 63u);
    EXPECT_EQ(cut->socket.local.port, 63);
    EXPECT_EQ(kernel_.other(63), Kind::block);
    EXPECT_FALSE(kernel_.verdicts.at(63).second.otherQuota);
    EXPECT_FALSE(judge_.update(third, {flowfilter::DataVerdict::Kind::drop}));
}

// The kernel removes a socket's verdict as the socket goes; one set later would stay for good.
TEST_F(SocketJudgeTest, AVerdictForASocketThatWentIsTakenBackAndOneForAnOpenSocketKept) {
    std::map<std::uint16_t, std::uint64_t> open;  // by local port, as the lookup finds them
    judge_.setSocketLookup([&](const SocketTuple& tuple) -> std::optional<sockdiag::SocketInfo> {
        const auto it = open.find(tuple.local.port);
        if (it == open.end()) return std::nullopt;
        return sockdiag::SocketInfo{.inode = 7, .cookie = it->second};
    });
    const struct {
        const char* what;
        bool recorded, released, found;
        bool kept;
    } cases[] = {
        {"recorded, open", true, false, false, true},
        {"recorded, released while its packet waited", true, true, false, false},
        {"older than the records, open", false, false, true, true},
        {"older than the records, released", false, true, false, false},
    };
    std::uint64_t cookie = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto port = static_cast<std::uint16_t>(++cookie);
        kernel_.file(port, cookie);
        if (!c.recorded) kernel_.unrecorded.insert(cookie);
        if (c.released) kernel_.gone.insert(cookie);
        if (c.found) open[port] = cookie;
        judge(packet(IPPROTO_UDP, port));
        EXPECT_EQ(kernel_.verdicts.contains(cookie), c.kept);
    }
    // A listener's verdict, for the sockets it accepts later, goes the same way.
    for (const bool released : {false, true}) {
        const std::uint64_t listener = released ? 98 : 99;
        if (released) kernel_.gone.insert(listener);
        kernel_.file(90, ++cookie, 1000, listener);
        judge(packet(IPPROTO_TCP, 90));
        EXPECT_EQ(kernel_.verdicts.contains(listener), !released) << listener;
    }
}

// What a packet filed can be gone (taken with an earlier packet's and forgotten since): its open
// socket is found, and judged by its record, never by another socket that has nothing queued.
TEST_F(SocketJudgeTest, APacketWhoseFilingIsGoneIsJudgedByItsOpenSocketsRecord) {
    provider_.blocked = {91};
    std::uint64_t found = 91;
    judge_.setSocketLookup([&](const SocketTuple&) -> std::optional<sockdiag::SocketInfo> {
        return sockdiag::SocketInfo{.inode = 7, .cookie = found};
    });
    kernel_.file(95, 91);
    kernel_.filed.clear();  // as if taken with another packet
    EXPECT_FALSE(judge(packet(IPPROTO_UDP, 95)).pass);
    EXPECT_EQ(provider_.flows.back().origin.socketCookie, 91u);
    ASSERT_TRUE(provider_.flows.back().origin.recorded);
    EXPECT_EQ(provider_.flows.back().origin.recorded->process.tgid, 91u);

    // The lookup finds an allowed socket sharing the port that has nothing in the queue: not it.
    kernel_.file(96, 92);
    kernel_.filed.clear();
    kernel_.waiting.erase(92);
    found = 92;
    EXPECT_FALSE(judge(packet(IPPROTO_UDP, 96)).pass);
    EXPECT_EQ(provider_.flows.back().origin.socketCookie, 0u);
}

}  // namespace
}  // namespace quorvel::nfqueue
