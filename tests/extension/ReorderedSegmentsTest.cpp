// A TCP transfer whose segments leave out of order, held back by a queue on the way out as any
// reordering stage before the counting hook would: each byte is counted once, the held ones too.

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include "extension/TrafficTotals.h"
#include "platform/nfqueue/NetfilterRules.h"
#include "platform/nfqueue/PacketHeaders.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::extension {
namespace {

// The reader's netlink messages and the iptables rule must name the same queue, so both take it
// from here.
constexpr std::uint16_t kQueue = 99;

/// Takes the packets of an NFQUEUE and lets them go, holding back every third one that carries data
/// until the next has gone (or a moment has passed without one).
class Reorderer {
public:
    // Each failed step returns early, leaving ready_ false and no thread started; the destructor
    // copes with a socket that is null or only half set up.
    Reorderer() {
        socket_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
        if (!socket_ || mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) return;
        std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
        nlmsghdr* message = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, kQueue);
        nfq_nlmsg_cfg_put_cmd(message, AF_UNSPEC, NFQNL_CFG_CMD_BIND);
        if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) return;
        message = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, kQueue);
        // 128 bytes are enough for the headers: IPv4 and TCP take at most 60 bytes each, 120
        // together.
        nfq_nlmsg_cfg_put_params(message, NFQNL_COPY_PACKET, 128);
        if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) return;
        ready_ = true;
        thread_ = std::thread([this] { run(); });
    }
    ~Reorderer() {
        // The thread uses the socket until run() returns, so it is stopped and joined before the
        // socket is closed. It may take one poll timeout to notice the flag.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (socket_) mnl_socket_close(socket_);
    }
    bool ready() const { return ready_; }
    int held() const { return heldCount_; }

private:
    // Called only on the worker thread, which starts after the constructor's own sends, so the
    // socket never has two senders at once.
    void verdict(std::uint32_t id) {
        char buffer[256];
        nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_VERDICT, kQueue);
        nfq_nlmsg_verdict_put(message, static_cast<int>(id), NF_ACCEPT);
        mnl_socket_sendto(socket_, message, message->nlmsg_len);
    }

    void run() {
        std::vector<char> buffer(1 << 16);
        // Wider than a packet id, so that -1 cannot be mistaken for one.
        std::int64_t held = -1;  // the packet held back, if any
        // Counts data packets that arrive while none is held; the one that frees a held packet is
        // not counted. Those numbered 1, 4, 7 and so on from zero are held, so data packets 1 to 7
        // leave as 1, 3, 2, 4, 5, 7, 6.
        int withData = 0;
        while (!stop_) {
            pollfd p{mnl_socket_get_fd(socket_), POLLIN, 0};
            // The 20 ms limit also frees a held packet with nothing behind it, such as the last
            // segment of the transfer, and lets the loop look at stop_ again.
            if (::poll(&p, 1, 20) <= 0) {
                if (held >= 0) verdict(static_cast<std::uint32_t>(held)), held = -1;
                continue;
            }
            const ssize_t n = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
            if (n <= 0) continue;
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(h, remaining);
                 h = mnl_nlmsg_next(h, &remaining)) {
                nlattr* attributes[NFQA_MAX + 1] = {};
                if (nfq_nlmsg_parse(h, attributes) < 0 || !attributes[NFQA_PACKET_HDR]) continue;
                const auto* header = static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
                const std::uint32_t id = ntohl(header->packet_id);
                bool data = false;
                if (attributes[NFQA_PAYLOAD]) {
                    const auto* bytes = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD]));
                    const std::size_t length = mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD]);
                    std::size_t full = length;
                    // The kernel adds this attribute when it has cut the packet. For a packet of
                    // 1052 bytes, length is 128 and full is 1052; judging by the copied bytes
                    // alone would give the wrong payload size.
                    if (attributes[NFQA_CAP_LEN]) full = ntohl(mnl_attr_get_u32(attributes[NFQA_CAP_LEN]));
                    const auto parsed = nfqueue::parsePacket({bytes, length}, full);
                    data = parsed && parsed->payloadLength > 0;
                }
                if (held >= 0) {
                    // The newer packet goes first and the held one after it; this order is what
                    // makes the swap.
                    verdict(id);
                    verdict(static_cast<std::uint32_t>(held));
                    held = -1;
                } else if (data && withData++ % 3 == 1) {
                    held = id;
                    ++heldCount_;
                } else {
                    verdict(id);
                }
            }
        }
        if (held >= 0) verdict(static_cast<std::uint32_t>(held));
    }

    mnl_socket* socket_ = nullptr;
    bool ready_ = false;
    // The test's thread sets stop_ and the worker reads it, while heldCount_ goes the other way,
    // so both are atomic. ready_ can be plain because it is set before the worker starts and the
    // worker does not touch it.
    std::atomic<bool> stop_{false};
    std::atomic<int> heldCount_{0};
    std::thread thread_;
};

TEST(ReorderedSegmentsTest, ASegmentHeldBackIsCountedOnceWhenItLeaves) {
    nfqueue::test::ScopedNetworkNamespace space;
    if (auto problem = space.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
    if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
    nfqueue::test::TestCgroup cgroup;
    if (auto problem = cgroup.create()) GTEST_SKIP() << *problem;
    std::string why;
    auto traffic = nfqueue::SocketTraffic::attach(cgroup.path(), &why);
    if (!traffic) GTEST_SKIP() << "no BPF traffic counting: " << why;
    ProcTrafficProcesses processes;
    TrafficTotals totals(*traffic, processes, dispatch::SystemClock::shared());

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then writes it back for the
    // rule and for the sender's connect.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Only packets towards the listener match. Acknowledgements coming back carry the sender's
    // port as destination and bypass the queue.
    const std::string rule = "*filter\n-A OUTPUT -p tcp --dport " + std::to_string(ntohs(address.sin_port)) +
                             " -j NFQUEUE --queue-num " + std::to_string(kQueue) + "\nCOMMIT\n";
    // The reader has to be in place before the rule sends it packets: without a queue bypass
    // option, the kernel drops packets for a queue nobody has bound.
    Reorderer reorderer;
    ASSERT_TRUE(reorderer.ready());
    ASSERT_EQ(nfqueue::runTool({"/usr/sbin/iptables-restore", "--noflush"}, rule).status, 0);

    constexpr std::size_t kBytes = 2000 * 1000;
    const pid_t sender = ::fork();
    if (sender == 0) {
        // Writing 0 moves the writing process itself. It joins the cgroup before making its
        // socket, so the connection belongs to the cgroup from its first packet.
        std::ofstream(cgroup.procs()) << 0 << std::flush;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        // Small writes make many segments.
        static char chunk[1000];
        for (std::size_t sent = 0; sent < kBytes; sent += sizeof chunk) {
            if (::send(fd, chunk, sizeof chunk, MSG_NOSIGNAL) != sizeof chunk) ::_exit(2);
        }
        ::close(fd);
        ::_exit(0);
    }
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    std::vector<char> buffer(1 << 16);
    std::size_t received = 0;
    // Ends at 0 when the sender closes, or below 0 on an error, which the check of the received
    // size then shows as a shortfall.
    for (ssize_t n; (n = ::recv(connection, buffer.data(), buffer.size(), 0)) > 0;) received += static_cast<std::size_t>(n);
    int status = 0;
    ::waitpid(sender, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received, kBytes);
    EXPECT_GT(reorderer.held(), 0);  // segments were reordered

    totals.collect();
    // Stays -1 when no entry has the sender's pid, which tells a missing process from one counted
    // at zero. The sender has already been reaped here, so its figures must outlive it.
    std::int64_t counted = -1;
    for (const auto& p : totals.processes(std::nullopt)) {
        if (p.pid == sender) counted = p.bytesOut;
    }
    // An exact match: headers are not included, and a segment missed or counted twice would change
    // the sum.
    EXPECT_EQ(counted, static_cast<std::int64_t>(kBytes));
    ::close(connection);
    ::close(listener);
}

}  // namespace
}  // namespace quorvel::extension
