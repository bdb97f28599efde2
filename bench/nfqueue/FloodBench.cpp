// Another user's connections while one user floods the filter with new sockets: their latency,
// failures, and what the daemon spends and keeps.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/nfqueue/AttributedFilter.h"
#include "tests/platform/nfqueue/QueueCounts.h"

namespace quorvel::nfqueue::bench {
namespace {

constexpr uid_t kFloodingUser = 65534;

/// A process of another user in the cgroup that opens one UDP socket after another for `seconds`,
/// each sending a datagram to each of `ports` loopback ports.
pid_t flood(const std::string& procs, double seconds, int ports) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::ofstream(procs) << "0";
    if (::setresgid(kFloodingUser, kFloodingUser, kFloodingUser) != 0 ||
        ::setresuid(kFloodingUser, kFloodingUser, kFloodingUser) != 0) {
        ::_exit(1);
    }
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    do {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            for (int i = 0; i < ports; ++i) {
                to.sin_port = htons(static_cast<std::uint16_t>(20000 + i));
                (void)::sendto(fd, "F", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            ::close(fd);
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    } while (static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 < seconds);
    ::_exit(0);
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Argument: ports each flooding socket sends to; 0 for no flood. Two flooding processes of one
// user; root connects 100 times a second meanwhile, as any other user would. Memory is the whole
// benchmark process's, the filter's included.
void BM_OtherUsersConnectDuringFlood(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const int ports = static_cast<int>(state.range(0));
    const double kSeconds = workload(10.0, 0.2);
    Acceptor acceptor(cgroup.procs());
    std::vector<double> latencies;
    CpuTime cpu;
    double wall = 0, peakMb = 0;
    QueueCounts queue;
    std::size_t pendingAfter = 0;
    for (auto _ : state) {
        DaemonFilter filter(attribution.get());
        if (filter.error) return state.SkipWithError(filter.error->c_str());
        const QueueCounts before = queueCounts(NfqueueOptions{}.rules.queueNumber);
        const CpuTime cpuBefore = cpuTime();
        const auto t0 = SteadyClock::now();
        std::vector<pid_t> flooders;
        if (ports > 0) {
            for (int i = 0; i < 2; ++i) flooders.push_back(flood(cgroup.procs(), kSeconds, ports));
        }
        latencies = inChild(cgroup.procs(), 0, [&] { return pacedConnects(acceptor.port(), 100, kSeconds); });
        for (const pid_t f : flooders) ::waitpid(f, nullptr, 0);
        wall = seconds(t0, SteadyClock::now());
        const CpuTime cpuAfter = cpuTime();
        cpu = {cpuAfter.user - cpuBefore.user, cpuAfter.system - cpuBefore.system};
        peakMb = residentMegabytes();
        const QueueCounts after = queueCounts(NfqueueOptions{}.rules.queueNumber);
        queue = {after.dropped - before.dropped, after.queued - before.queued};
        // What the flood filed in the kernel is swept out within a second or two of its end.
        ::usleep(2000 * 1000);
        pendingAfter = attribution->pendingCount();
    }
    const auto failed = std::count(latencies.begin(), latencies.end(), -1.0);
    std::erase(latencies, -1.0);
    state.counters["connect_median_us"] = percentile(latencies, 0.5);
    state.counters["connect_p99_us"] = percentile(latencies, 0.99);
    state.counters["failed_connects"] = static_cast<double>(failed);
    state.counters["daemon_cpu_percent"] = 100.0 * cpu.total() / wall;
    state.counters["queued"] = static_cast<double>(queue.queued);
    state.counters["queue_drops"] = static_cast<double>(queue.dropped);
    state.counters["rss_mb_at_end"] = peakMb;
    state.counters["pending_2s_after"] = static_cast<double>(pendingAfter);
}
BENCHMARK(BM_OtherUsersConnectDuringFlood)->Arg(0)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
