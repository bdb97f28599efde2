// The filter that judges each packet by its socket, measured as the daemon runs it: the first
// packet of each protocol's sockets, a high rate of new connections held for a long time, and bulk
// transfers with and without a data limit. The programs that send run in a cgroup of the
// benchmark's own, where the attribution programs are attached; each figure is measured against
// no filter in the same run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/nfqueue/AttributedFilter.h"

namespace quorvel::nfqueue::bench {
namespace {

#ifndef IPPROTO_UDPLITE
constexpr int kUdpLite = 136;
#else
constexpr int kUdpLite = IPPROTO_UDPLITE;
#endif

enum class Protocol { udp, udpLite, ping };

/// A datagram server on loopback answering every datagram of `protocol`, served by a thread of
/// the benchmark (outside the cgroup); for ping, the kernel answers.
class Responder {
public:
    explicit Responder(Protocol protocol) {
        if (protocol == Protocol::ping) return;
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol == Protocol::udp ? 0 : kUdpLite);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        const timeval tick{0, 100 * 1000};  // to notice the end
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        thread_ = std::thread([this] {
            while (!stop_) {
                char byte[64];
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t n = ::recvfrom(fd_, byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (n > 0) ::sendto(fd_, byte, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
        });
    }
    ~Responder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// `count` new sockets of `protocol`, each sending one datagram or echo request to the responder and
/// waiting for the answer; the round trip of each in µs, or -1 where none came.
std::vector<double> firstPackets(Protocol protocol, int port, int count) {
    std::vector<double> out;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    for (int i = 0; i < count; ++i) {
        const int kind = protocol == Protocol::ping ? IPPROTO_ICMP : protocol == Protocol::udp ? 0 : kUdpLite;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, kind);
        unsigned char request[16] = {8};  // an echo request for ping, any bytes for the others
        request[7] = static_cast<unsigned char>(i);
        const auto t0 = SteadyClock::now();
        double took = -1;
        if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof request) {
            pollfd p{fd, POLLIN, 0};
            unsigned char answer[64];
            if (::poll(&p, 1, 1000) > 0 && ::recv(fd, answer, sizeof answer, 0) > 0) {
                took = seconds(t0, SteadyClock::now()) * 1e6;
            }
        }
        out.push_back(took);
        ::close(fd);
    }
    return out;
}

// Judging a socket that sends echo requests or UDP-Lite costs what judging a UDP socket does.
void BM_FirstPacketByProtocol(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
    const auto protocol = static_cast<Protocol>(state.range(0));
    const int count = workload(1000, 20);
    Responder responder(protocol);
    std::vector<double> plain, filtered, verdicts;
    for (auto _ : state) {
        const auto run = [&] { return firstPackets(protocol, responder.port(), count); };
        plain = inChild(cgroup.procs(), 5, run);
        {
            DaemonFilter filter(attribution.get());
            if (filter.error) return state.SkipWithError(filter.error->c_str());
            filtered = inChild(cgroup.procs(), 5, run);
            verdicts = filter.provider.timings().verdictUs;
        }
        const auto again = inChild(cgroup.procs(), 5, run);
        plain.insert(plain.end(), again.begin(), again.end());
    }
    const auto lost = std::count(filtered.begin(), filtered.end(), -1.0);
    std::erase(filtered, -1.0);
    std::erase(plain, -1.0);
    state.counters["added_median_us"] = percentile(filtered, 0.5) - percentile(plain, 0.5);
    state.counters["added_p99_us"] = percentile(filtered, 0.99) - percentile(plain, 0.99);
    state.counters["verdict_median_us"] = percentile(verdicts, 0.5);
    state.counters["verdict_p99_us"] = percentile(verdicts, 0.99);
    state.counters["unanswered"] = static_cast<double>(lost);
}
BENCHMARK(BM_FirstPacketByProtocol)
    ->Arg(static_cast<int>(Protocol::udp))
    ->Arg(static_cast<int>(Protocol::udpLite))
    ->Arg(static_cast<int>(Protocol::ping))
    ->ArgName("udp0_lite1_ping2")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// New connections at `rate` a second for a long while (QUORVEL_SUSTAINED_SECONDS, 120 by
// default): nothing fails or is dropped, and the daemon's CPU stays flat from the first ten
// seconds to the last, with the sockets it remembers bounded.
void BM_SustainedConnectionRate(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const int rate = static_cast<int>(state.range(0));
    const char* configured = std::getenv("QUORVEL_SUSTAINED_SECONDS");
    const double duration = workload(configured ? std::atof(configured) : 120.0, 0.05);
    constexpr double kWindow = 10.0;
    constexpr int kOpenFiles = 5000;
    Acceptor acceptor(cgroup.procs());
    std::vector<double> latencies, windowCpu;
    std::size_t trackedMax = 0, inboundMax = 0;
    QueueCounts queue;
    double wall = 0;
    for (auto _ : state) {
        DaemonFilter filter(attribution.get(), std::int64_t{1} << 50);  // every socket counted
        if (filter.error) return state.SkipWithError(filter.error->c_str());
        const QueueCounts before = queueCounts(NfqueueOptions{}.rules.queueNumber);
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            CpuTime last = cpuTime();
            auto windowStart = SteadyClock::now();
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                trackedMax = std::max(trackedMax, filter.driver.trackedSocketCount());
                inboundMax = std::max(inboundMax, filter.driver.flowCount());
                const auto now = SteadyClock::now();
                if (seconds(windowStart, now) < kWindow && !done) continue;
                const CpuTime at = cpuTime();
                windowCpu.push_back(100.0 * (at.total() - last.total()) / seconds(windowStart, now));
                last = at;
                windowStart = now;
            }
        });
        const auto t0 = SteadyClock::now();
        latencies = inChild(cgroup.procs(), kOpenFiles, [&] { return pacedConnects(acceptor.port(), rate, duration); });
        wall = seconds(t0, SteadyClock::now());
        done = true;
        sampler.join();
        const QueueCounts after = queueCounts(NfqueueOptions{}.rules.queueNumber);
        queue = {after.dropped - before.dropped, after.queued - before.queued};
    }
    const auto failed = std::count(latencies.begin(), latencies.end(), -1.0);
    std::erase(latencies, -1.0);
    state.counters["seconds"] = wall;
    state.counters["connections"] = static_cast<double>(latencies.size());
    state.counters["failed_connects"] = static_cast<double>(failed);
    state.counters["queue_drops"] = static_cast<double>(queue.dropped);
    state.counters["queued_per_connection"] =
        static_cast<double>(queue.queued) / static_cast<double>(std::max<std::size_t>(1, latencies.size() + failed));
    state.counters["connect_p99_us"] = percentile(latencies, 0.99);
    if (!windowCpu.empty()) {
        state.counters["cpu_percent_first_window"] = windowCpu.front();
        state.counters["cpu_percent_last_window"] = windowCpu.back();
        state.counters["cpu_percent_max_window"] = *std::max_element(windowCpu.begin(), windowCpu.end());
    }
    state.counters["remembered_sockets_max"] = static_cast<double>(trackedMax);
    state.counters["tracked_inbound_flows_max"] = static_cast<double>(inboundMax);
}
BENCHMARK(BM_SustainedConnectionRate)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A bulk transfer through sockets the kernel judged once, without a data limit and with one it
// counts against; and a limit smaller than the transfer cuts it near the limit.
void BM_BulkThroughputBySocket(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const std::uint64_t bytes = workload(2ull << 30, 32ull << 20);
    const auto rate = [&](std::uint64_t total) {
        return inChild(cgroup.procs(), 5, [total] {
            const Transfer t = bulkTransfer(total);
            return std::vector<double>{t.megabytesPerSecond, static_cast<double>(t.received)};
        });
    };
    std::vector<double> plain, judged, limited;
    double cutAt = 0;
    for (auto _ : state) {
        for (int round = 0; round < workload(7, 1); ++round) {
            plain.push_back(rate(bytes).at(0));
            {
                DaemonFilter filter(attribution.get());
                if (filter.error) return state.SkipWithError(filter.error->c_str());
                judged.push_back(rate(bytes).at(0));
            }
            {
                DaemonFilter filter(attribution.get(), std::int64_t{1} << 50);
                limited.push_back(rate(bytes).at(0));
            }
        }
        constexpr std::int64_t kLimit = 32 << 20;
        DaemonFilter filter(attribution.get(), kLimit);
        cutAt = rate(bytes * 2 + (64 << 20)).at(1);
        // A loopback transfer counts twice: what one socket sends, the other receives.
        state.counters["cut_after_MB"] = cutAt / 1e6;
    }
    const double base = percentile(plain, 0.5);
    state.counters["plain_MBps"] = base;
    state.counters["judged_ratio"] = percentile(judged, 0.5) / base;
    state.counters["limited_ratio"] = percentile(limited, 0.5) / base;
}
BENCHMARK(BM_BulkThroughputBySocket)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
