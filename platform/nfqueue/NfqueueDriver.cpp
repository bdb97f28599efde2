#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/netlink/NetlinkMessages.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <vector>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

namespace quorvel::nfqueue {

namespace {

constexpr std::size_t kBufferSize = 1 << 17;
// Messages read in one call.
constexpr std::size_t kMessagesPerRead = 64;
// The room for one message: the packet's first bytes and the attributes around them.
std::size_t messageSpace(std::uint32_t copyRange) { return std::max<std::size_t>(2048, copyRange + 1024); }
// Places short of the queue's length that the programs hold to: the kernel never finds it full.
constexpr std::uint32_t kQueueCapMargin = 64;

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Sends one configuration message and waits for the kernel's acknowledgement.
bool configure(mnl_socket* socket, nlmsghdr* message, char* buffer, std::size_t size) {
    message->nlmsg_flags |= NLM_F_ACK;
    const std::uint32_t sequence = message->nlmsg_seq;
    if (mnl_socket_sendto(socket, message, message->nlmsg_len) < 0) return false;
    const ssize_t n = mnl_socket_recvfrom(socket, buffer, size);
    if (n < 0) return false;
    return mnl_cb_run(buffer, static_cast<std::size_t>(n), sequence, mnl_socket_get_portid(socket), nullptr, nullptr) >= 0;
}

}  // namespace

NfqueueDriver::NfqueueDriver(flowfilter::FlowFilterProvider& provider, NfqueueOptions options,
                             const dispatch::Clock& clock)
    : provider_(provider),
      options_(std::move(options)),
      tracker_(provider, clock, options_.tracking),
      loop_(clock),
      buffer_(new char[kMessagesPerRead * messageSpace(options_.copyRange)]),
      turns_(loop_, {[this](std::size_t most, UserTurns& turns) { return receive(most, turns); },
                     [this](const std::vector<char>& packet) {
                         handlePacket(reinterpret_cast<const nlmsghdr*>(packet.data()));
                     },
                     [this] { settle(); }}) {
    if (options_.attribution) {
        judge_ = std::make_unique<SocketJudge>(provider_, *options_.attribution, clock, options_.socketLimits);
        // The socket a packet that filed nothing came from, and whether a socket is still open.
        judge_->setSocketLookup([this](const SocketTuple& tuple) { return diag_.find(tuple); });
        // The programs' own cap fits the queue's usual length.
        SocketAttribution::Limits limits = options_.attribution->limits();
        if (limits.queueCap == 0 && options_.queueMaxLength != 16384) {
            const std::uint32_t length = options_.queueMaxLength;
            limits.queueCap = length > 4 * kQueueCapMargin ? length - kQueueCapMargin : std::max(length * 3 / 4, 1u);
            options_.attribution->setLimits(limits);
        }
    }
    thread_ = std::thread([this] {
        if (options_.nice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), *options_.nice);
        loop_.run();
    });
}

NfqueueDriver::~NfqueueDriver() {
    teardown();
    loop_.stop();
    thread_.join();
}

std::optional<std::string> NfqueueDriver::removeRules(const RuleConfig& rules) {
    std::optional<std::string> error;
    for (const bool ipv6 : {false, true}) {
        if (auto e = NetfilterTables(ipv6).remove(rules)) error = error ? *error + "; " + *e : *e;
    }
    return error;
}

void NfqueueDriver::runOnLoop(std::function<void()> work) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    loop_.async([work = std::move(work), done] {
        work();
        done->set_value();
    });
    finished.wait();
}

void NfqueueDriver::start(flowfilter::ErrorCompletion done) { provider_.startFilter(std::move(done)); }

void NfqueueDriver::stop(int reason, std::function<void()> done) {
    provider_.stopFilter(reason, [this, done = std::move(done)] {
        teardown();
        if (done) done();
    });
}

void NfqueueDriver::teardown() {
    std::lock_guard lock(lifecycle_);
    if (rulesInstalled_) {
        removeRules(options_.rules);
        rulesInstalled_ = false;
    }
    if (judge_) judge_->stop();
    bySocket_ = false;
    closeQueue();
    tracker_.clear();
}

void NfqueueDriver::policyChanged(const flowfilter::PolicyFacts& facts) {
    tracker_.forgetDrops();
    if (judge_) judge_->policyChanged(facts);
}

void NfqueueDriver::applySettings(const flowfilter::FilterSettings& settings, flowfilter::ErrorCompletion done) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(lifecycle_);
        RuleConfig rules = options_.rules;
        rules.dropOtherProtocols = !settings.defaultAllow;
        if (options_.attribution) rules.programs = options_.attribution->programs();
        if (!settings.catchAllFilterData) {
            error = removeRules(rules);
            rulesInstalled_ = false;
            bySocket_ = false;
            closeQueue();
        } else {
            // The queue first: rules without a listener would let everything bypass it.
            error = openQueue();
            for (const bool ipv6 : {false, true}) {
                if (!error) error = NetfilterTables(ipv6).install(rules);
            }
            if (error && rules.programs.valid()) {
                // Without the kernel's bpf match, flows are judged by their connection; filtering
                // goes on.
                socketRulesProblem_ = *error;
                rules.programs = {};
                error.reset();
                for (const bool ipv6 : {false, true}) {
                    if (!error) error = NetfilterTables(ipv6).install(rules);
                }
            }
            if (error) {
                removeRules(rules);
                closeQueue();
            }
            rulesInstalled_ = !error;
            bySocket_ = !error && rules.programs.valid();
            // Allowed inbound flows pass on their connection's state then, not on a mark the
            // tracker keeps them for.
            tracker_.setAdmitWholeFlows(bySocket_);
        }
    }
    if (done) done(error);
}

std::optional<std::string> NfqueueDriver::openQueue() {
    bool open = false;
    runOnLoop([&] { open = queue_ != nullptr; });
    if (open) return std::nullopt;

    mnl_socket* socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (!socket) return errorText("netfilter queue socket");
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        const std::string error = errorText("netfilter queue bind");
        mnl_socket_close(socket);
        return error;
    }
    const std::uint16_t queue = options_.rules.queueNumber;
    std::string error;
    std::vector<char> storage(kBufferSize);
    char* buffer = storage.data();
    nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, queue);
    message->nlmsg_seq = 1;
    nfq_nlmsg_cfg_put_cmd(message, AF_UNSPEC, NFQNL_CFG_CMD_BIND);
    if (!configure(socket, message, buffer, kBufferSize)) error = errorText("binding netfilter queue");
    if (error.empty()) {
        message = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, queue);
        message->nlmsg_seq = 2;
        nfq_nlmsg_cfg_put_params(message, NFQNL_COPY_PACKET, static_cast<int>(options_.copyRange));
        nfq_nlmsg_cfg_put_qmaxlen(message, options_.queueMaxLength);
        // The owner of the sending socket, and large segments left whole.
        const std::uint32_t flags = NFQA_CFG_F_UID_GID | NFQA_CFG_F_GSO;
        mnl_attr_put_u32(message, NFQA_CFG_FLAGS, htonl(flags));
        mnl_attr_put_u32(message, NFQA_CFG_MASK, htonl(flags));
        if (!configure(socket, message, buffer, kBufferSize)) error = errorText("configuring netfilter queue");
    }
    if (!error.empty()) {
        mnl_socket_close(socket);
        return error;
    }
    const int on = 1;
    ::setsockopt(mnl_socket_get_fd(socket), SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    // Room for a full queue's packets: what does not fit is lost to the kernel, not queued.
    const int receiveBuffer = static_cast<int>(std::min<std::uint64_t>(
        std::uint64_t{options_.queueMaxLength} * 2048, std::uint64_t{1} << 30));
    ::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);

    runOnLoop([&] {
        queue_ = socket;
        watch_ = loop_.watch(mnl_socket_get_fd(socket), POLLIN, [this](short) { turns_.wake(); });
        sweepTimer_ = std::make_unique<dispatch::Timer>(loop_, options_.sweepInterval, options_.sweepInterval, [this] {
            tracker_.sweep([this](const SocketTuple& tuple) { return diag_.exists(tuple); });
        });
        if (options_.attribution && options_.attribution->eventsFd() >= 0) {
            eventsWatch_ = loop_.watch(options_.attribution->eventsFd(), POLLIN, [this](short) { onEvents(); });
        }
    });
    return std::nullopt;
}

void NfqueueDriver::closeQueue() {
    runOnLoop([this] {
        if (sweepTimer_) sweepTimer_->cancel();
        sweepTimer_.reset();
        turns_.clear();
        if (watch_) loop_.unwatch(*watch_);
        watch_.reset();
        if (eventsWatch_) loop_.unwatch(*eventsWatch_);
        eventsWatch_.reset();
        if (queue_) mnl_socket_close(queue_);
        queue_ = nullptr;
    });
}

bool NfqueueDriver::receive(std::size_t most, UserTurns& turns) {
    // Many messages a call: behind another user's burst a packet is reached by reading through it.
    std::array<mmsghdr, kMessagesPerRead> messages{};
    std::array<iovec, kMessagesPerRead> vectors{};
    std::size_t taken = 0;
    while (taken < most && queue_) {
        const std::size_t space = messageSpace(options_.copyRange);
        for (std::size_t i = 0; i < kMessagesPerRead; ++i) {
            vectors[i] = {buffer_.get() + i * space, space};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const unsigned want = static_cast<unsigned>(std::min(kMessagesPerRead, most - taken));
        const int n = ::recvmmsg(mnl_socket_get_fd(queue_), messages.data(), want, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR || errno == ENOBUFS) continue;
            return false;
        }
        for (int m = 0; m < n; ++m) {
            int remaining = static_cast<int>(messages[m].msg_len);
            for (auto* h = static_cast<nlmsghdr*>(vectors[m].iov_base); netlink::messageFits(h, remaining);
                 h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET)) continue;
                nlattr* attributes[NFQA_MAX + 1] = {};
                std::uint32_t user = ~0u;
                if (nfq_nlmsg_parse(h, attributes) >= 0 && attributes[NFQA_UID]) {
                    user = ntohl(mnl_attr_get_u32(attributes[NFQA_UID]));
                    if (options_.userOf) user = options_.userOf(user);
                }
                const auto* bytes = reinterpret_cast<const char*>(h);
                turns.add(user, std::vector<char>(bytes, bytes + h->nlmsg_len));
                ++taken;
            }
        }
        if (static_cast<unsigned>(n) < want) return false;
    }
    return queue_ != nullptr;
}

void NfqueueDriver::settle() {
    if (!options_.attribution || !queue_) return;
    const dispatch::Seconds now = loop_.clock().monotonicNow();
    dispatch::Seconds after = lastSettled_ + options_.settleInterval - now;
    if (after <= 0) {
        lastSettled_ = now;
        bool youngLeft = false;
        options_.attribution->settleQueue(kLostOnTheWayAfter, &youngLeft);
        if (!youngLeft) return;
        after = options_.settleInterval;
    }
    // Nothing may come to the queue for a while: look again then, if it is still empty.
    if (settleLater_) return;
    settleLater_ = true;
    loop_.asyncAfter(after, [this] {
        settleLater_ = false;
        turns_.wake();
    });
}

void NfqueueDriver::handlePacket(const nlmsghdr* message) {
    nlattr* attributes[NFQA_MAX + 1] = {};
    if (nfq_nlmsg_parse(message, attributes) < 0 || !attributes[NFQA_PACKET_HDR]) return;
    const auto* header = static_cast<const nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
    const std::uint32_t packetId = ntohl(header->packet_id);
    packets_.fetch_add(1, std::memory_order_relaxed);

    QueuedPacket packet;
    packet.outgoing = header->hook != NF_INET_LOCAL_IN;
    std::uint32_t mark = 0;
    if (attributes[NFQA_MARK]) mark = ntohl(mnl_attr_get_u32(attributes[NFQA_MARK]));
    if (attributes[NFQA_UID]) packet.uid = ntohl(mnl_attr_get_u32(attributes[NFQA_UID]));
    if (attributes[NFQA_PAYLOAD]) {
        packet.bytes = {static_cast<const std::uint8_t*>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD])),
                        mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD])};
    }
    std::size_t fullLength = packet.bytes.size();
    if (attributes[NFQA_CAP_LEN]) fullLength = ntohl(mnl_attr_get_u32(attributes[NFQA_CAP_LEN]));
    const auto headers = parsePacket(packet.bytes, fullLength);
    const RuleConfig& r = options_.rules;
    const auto marked = [&](std::uint32_t bits) { return (mark & ~r.markMask) | (bits & r.markMask); };
    const bool bySocket = bySocket_.load();
    if (bySocket && packet.outgoing) {
        // Back through the chain marked, where the packet is counted for its socket on its way.
        bool pass = false;
        if (headers) {
            packet.headers = *headers;
            const SocketDecision decision = judge_->judge(packet);
            if (decision.destroy) diag_.destroy(*decision.destroy, decision.destroyCookie);
            pass = decision.pass;
        }
        sendVerdict(packetId, NF_REPEAT, marked(pass ? r.allowMark : r.dropMark));
        return;
    }
    // What cannot be told apart from its headers is left to the kernel; fragments after the first
    // follow the first.
    if (!headers || headers->laterFragment) {
        sendVerdict(packetId, NF_ACCEPT, std::nullopt);
        return;
    }
    packet.headers = *headers;
    const PacketDecision decision = tracker_.judge(packet);
    if (decision.destroy) diag_.destroy(*decision.destroy);
    switch (decision.action) {
        case PacketDecision::Action::accept: sendVerdict(packetId, NF_ACCEPT, std::nullopt); break;
        case PacketDecision::Action::drop: sendVerdict(packetId, NF_DROP, std::nullopt); break;
        case PacketDecision::Action::acceptAndAllow:
            if (bySocket) {
                // An inbound flow: its connection's state lets the rest of it pass.
                sendVerdict(packetId, NF_ACCEPT, std::nullopt);
            } else {
                // Back through the chain with the mark, which the chain saves to the connection.
                sendVerdict(packetId, NF_REPEAT, marked(r.allowMark));
            }
            break;
    }
}

void NfqueueDriver::onEvents() {
    options_.attribution->takeEvents([this](const SocketAttribution::Event& event) {
        switch (event.kind) {
            case SocketAttribution::Event::Kind::released: judge_->released(event.cookie); break;
            case SocketAttribution::Event::Kind::quotaUsed:
                // A limit reached under an earlier policy is not this one's: its count restarted.
                if (event.generation == judge_->generation()) provider_.handleDataLimitReached();
                break;
        }
    });
}

void NfqueueDriver::sendVerdict(std::uint32_t packetId, int verdict, std::optional<std::uint32_t> mark) {
    if (!queue_) return;
    alignas(nlmsghdr) char buffer[512];
    nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_VERDICT, options_.rules.queueNumber);
    nfq_nlmsg_verdict_put(message, static_cast<int>(packetId), verdict);
    if (mark) nfq_nlmsg_verdict_put_mark(message, *mark);
    mnl_socket_sendto(queue_, message, message->nlmsg_len);
}

void NfqueueDriver::updateFlow(flowfilter::FlowId id, const flowfilter::DataVerdict& verdict,
                               flowfilter::TrafficDirection direction) {
    if (judge_ && judge_->owns(id)) {
        // The socket is blocked in the kernel at once; a TCP one is destroyed as well.
        if (const auto cut = judge_->update(id, verdict); cut && cut->socket.protocol == IPPROTO_TCP) {
            loop_.async([this, cut = *cut] { diag_.destroy(cut.socket, cut.cookie); });
        }
        return;
    }
    if (const auto cut = tracker_.update(id, verdict, direction)) {
        // On the driver's thread, after any verdict that marked the connection allowed: a mark
        // cleared before that verdict reached the kernel would be saved again.
        loop_.async([this, cut = *cut] {
            diag_.destroy(cut.socket);
            // The destroyed socket's addresses and ports are free to reuse, and a socket that
            // would not go keeps sending: neither may pass on the old connection's mark.
            if (cut.markedAllowed) conntrack_.clear(cut.socket, cut.initiator, options_.rules.markMask);
        });
    }
}

}  // namespace quorvel::nfqueue
