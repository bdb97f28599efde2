// The cost of judging new flows by their sender: connection set-up latency when the connecting
// process itself holds few or many open files, and the daemon's CPU and queue at a steady rate of
// new connections. The connecting process runs in a cgroup of the benchmark's own, where the
// attribution programs are attached; the /proc scan alone is measured beside them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/nfqueue/BenchProvider.h"
#include "bench/nfqueue/BenchSupport.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::nfqueue::bench {
namespace {

/// A namespace, a cgroup and the programs attached to it; false (labelled) when any is missing.
bool prepareAttribution(benchmark::State& state, test::ScopedNetworkNamespace& space, test::TestCgroup& cgroup,
                        std::unique_ptr<SocketAttribution>& attribution) {
    if (!prepare(state, space)) return false;
    std::string problem;
    if (auto e = cgroup.create()) problem = *e;
    if (problem.empty()) attribution = SocketAttribution::attach(cgroup.path(), &problem);
    if (attribution) return true;
    state.SetLabel("skipped: " + problem);
    for (auto _ : state) {
    }
    return false;
}

NfqueueOptions optionsWith(SocketAttribution* attribution) {
    NfqueueOptions options;
    options.attribution = attribution;
    return options;
}

/// The driver as the daemon runs it, with or without attribution.
struct DaemonFilter {
    explicit DaemonFilter(SocketAttribution* attribution)
        : resolver(ProcessResolver::Options{.attribution = attribution}),
          provider(resolver, 512 * 1024),
          driver(provider, optionsWith(attribution)) {
        provider.resolveAsTheDaemon();
        provider.setHost(driver);
        driver.start([this](std::optional<std::string> e) { error = std::move(e); });
    }
    ProcessResolver resolver;
    BenchProvider provider;
    NfqueueDriver driver;
    std::optional<std::string> error;
};

/// How the daemon attributed the flows, as counters.
void countRoutes(benchmark::State& state, const ProcessResolver& resolver) {
    const auto routes = resolver.routeCounts();
    const auto of = [&](ProcessResolver::Route r) { return static_cast<double>(routes[static_cast<std::size_t>(r)]); };
    state.counters["by_sender"] = of(ProcessResolver::Route::sender);
    state.counters["by_proc_scan"] = of(ProcessResolver::Route::procScan);
    // Accepted connections (the server's side of loopback flows) go by their listener's creator.
    state.counters["by_creator"] = of(ProcessResolver::Route::creator);
    state.counters["by_closed_socket"] = of(ProcessResolver::Route::closedSocket);
    state.counters["unattributed"] = of(ProcessResolver::Route::none);
}

/// Runs `work` in a child process in the cgroup that holds `openFiles` more open files; what it
/// returns comes back through a pipe.
std::vector<double> inChild(const std::string& procs, int openFiles, const std::function<std::vector<double>()>& work) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(procs) << "0";
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(openFiles) + 256);
        limit.rlim_max = std::max(limit.rlim_max, limit.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < openFiles; ++i) ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const std::vector<double> out = work();
        const std::size_t n = out.size();
        (void)!::write(pipeFds[1], &n, sizeof n);
        (void)!::write(pipeFds[1], out.data(), n * sizeof(double));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::size_t n = 0;
    std::vector<double> out;
    if (::read(pipeFds[0], &n, sizeof n) == sizeof n) {
        out.resize(n);
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(out.data());
        while (got < n * sizeof(double)) {
            const ssize_t r = ::read(pipeFds[0], bytes + got, n * sizeof(double) - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got / sizeof(double));
    }
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

/// A child process in the cgroup that accepts and closes on a loopback listener until destroyed,
/// as any server the attribution covers.
class Acceptor {
public:
    explicit Acceptor(const std::string& procs) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // also when the benchmark dies
            std::ofstream(procs) << "0";
            int port = 0;
            const int listener = listenLoopback(port);
            (void)!::write(pipeFds[1], &port, sizeof port);
            for (;;) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) ::close(c);
            }
        }
        ::close(pipeFds[1]);
        if (::read(pipeFds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        ::close(pipeFds[0]);
    }
    ~Acceptor() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t child_ = -1;
    int port_ = 0;
};

void BM_ConnectLatencyOwnFiles(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const int openFiles = static_cast<int>(state.range(0));
    const int kConnects = workload(1000, 20);
    const int kScanConnects = workload(200, 5);  // the /proc scan is slow with many files
    Acceptor acceptor(cgroup.procs());
    const auto connects = [&](int count) { return [&, count] { return connectLatencies(acceptor.port(), count); }; };
    std::vector<double> plain, attributed, scanned, verdicts;
    for (auto _ : state) {
        plain = inChild(cgroup.procs(), openFiles, connects(kConnects));
        {
            DaemonFilter filter(attribution.get());
            if (filter.error) return state.SkipWithError(filter.error->c_str());
            attributed = inChild(cgroup.procs(), openFiles, connects(kConnects));
            verdicts = filter.provider.timings().verdictUs;
            countRoutes(state, filter.resolver);
        }
        {
            DaemonFilter filter(nullptr);
            scanned = inChild(cgroup.procs(), openFiles, connects(kScanConnects));
        }
        const auto again = inChild(cgroup.procs(), openFiles, connects(kConnects));
        plain.insert(plain.end(), again.begin(), again.end());
    }
    const double baseMedian = percentile(plain, 0.5), baseP99 = percentile(plain, 0.99);
    state.counters["plain_median_us"] = baseMedian;
    state.counters["plain_p99_us"] = baseP99;
    state.counters["added_median_us"] = percentile(attributed, 0.5) - baseMedian;
    state.counters["added_p99_us"] = percentile(attributed, 0.99) - baseP99;
    state.counters["verdict_median_us"] = percentile(verdicts, 0.5);
    state.counters["verdict_p99_us"] = percentile(verdicts, 0.99);
    state.counters["proc_scan_added_median_us"] = percentile(scanned, 0.5) - baseMedian;
    state.counters["proc_scan_added_p99_us"] = percentile(scanned, 0.99) - baseP99;
    state.counters["connects"] = static_cast<double>(attributed.size());
}
BENCHMARK(BM_ConnectLatencyOwnFiles)->Arg(5)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Dropped counts of the queue (`queue_dropped` + `user_dropped`), from the namespace's table.
std::uint64_t queueDrops(int queue) {
    std::ifstream table("/proc/thread-self/net/netfilter/nfnetlink_queue");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::uint64_t number, portId, waiting, mode, range, dropped, userDropped;
        if (fields >> number >> portId >> waiting >> mode >> range >> dropped >> userDropped &&
            number == static_cast<std::uint64_t>(queue)) {
            return dropped + userDropped;
        }
    }
    return 0;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Opens and resets connections at `rate` per second for `duration` seconds, paced by the clock
/// (late ones go at once); the latency of each, or -1 for one that failed.
std::vector<double> pacedConnects(int port, int rate, double duration) {
    std::vector<double> out;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const int total = static_cast<int>(rate * duration);
    for (int i = 0; i < total; ++i) {
        const std::int64_t at = start.tv_nsec + static_cast<std::int64_t>(i) * 1000000000 / rate;
        timespec deadline{start.tv_sec + static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        const auto latencies = connectLatencies(port, 1);
        out.push_back(latencies.empty() ? -1 : latencies.front());
    }
    return out;
}

void BM_NewConnectionRate(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const int rate = static_cast<int>(state.range(0));
    const bool attributed = state.range(1) != 0;
    const double kSeconds = workload(3.0, 0.02);
    constexpr int kOpenFiles = 5000;
    Acceptor acceptor(cgroup.procs());
    std::vector<double> latencies;
    double cpu = 0, wall = 0;
    std::uint64_t drops = 0;
    for (auto _ : state) {
        DaemonFilter filter(attributed ? attribution.get() : nullptr);
        if (filter.error) return state.SkipWithError(filter.error->c_str());
        const std::uint64_t dropsBefore = queueDrops(NfqueueOptions{}.rules.queueNumber);
        // The acceptor's share is small and counted too: an upper bound for the daemon's.
        const double cpuBefore = cpuSeconds();
        const auto t0 = SteadyClock::now();
        latencies = inChild(cgroup.procs(), kOpenFiles, [&] { return pacedConnects(acceptor.port(), rate, kSeconds); });
        wall = seconds(t0, SteadyClock::now());
        cpu = cpuSeconds() - cpuBefore;
        drops = queueDrops(NfqueueOptions{}.rules.queueNumber) - dropsBefore;
        countRoutes(state, filter.resolver);
    }
    const auto failed = std::count(latencies.begin(), latencies.end(), -1.0);
    std::erase(latencies, -1.0);
    state.counters["connections"] = static_cast<double>(latencies.size());
    state.counters["achieved_per_s"] = static_cast<double>(latencies.size()) / wall;
    state.counters["daemon_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["queue_drops"] = static_cast<double>(drops);
    state.counters["failed_connects"] = static_cast<double>(failed);
    state.counters["connect_median_us"] = percentile(latencies, 0.5);
    state.counters["connect_p99_us"] = percentile(latencies, 0.99);
}
// Second argument: 1 with the attribution, 0 with the /proc scan alone (for comparison).
BENCHMARK(BM_NewConnectionRate)
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Args({1000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
