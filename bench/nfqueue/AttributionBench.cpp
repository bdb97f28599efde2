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

#include "bench/nfqueue/AttributedFilter.h"
#include "bench/nfqueue/BenchProvider.h"
#include "bench/nfqueue/BenchSupport.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::nfqueue::bench {
namespace {

// Measures what a filter adds to connection set-up for a client holding few or many open files.
// One iteration makes four passes, each in a fresh child: no filter, filter with attribution,
// filter with the /proc scan alone, no filter again. The two unfiltered passes form one baseline
// around the filtered ones, so a slow drift of the machine weighs less on the differences.
void BM_ConnectLatencyOwnFiles(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const int openFiles = static_cast<int>(state.range(0));
    const int kConnects = workload(1000, 20);
    const int kScanConnects = workload(200, 5);  // the /proc scan is slow with many files
    Acceptor acceptor(cgroup.procs());
    // Builds the job for inChild. count is captured by value because it is a parameter of the
    // outer lambda and is gone by the time the job runs.
    const auto connects = [&](int count) { return [&, count] { return connectLatencies(acceptor.port(), count); }; };
    std::vector<double> plain, attributed, scanned, verdicts;
    for (auto _ : state) {
        plain = inChild(cgroup.procs(), openFiles, connects(kConnects));
        {
            // The block ends this filter's life before the next pass. Without it, the scan pass
            // and the closing baseline would run with this filter still in place.
            DaemonFilter filter(attribution.get());
            if (filter.error) return state.SkipWithError(filter.error->c_str());
            attributed = inChild(cgroup.procs(), openFiles, connects(kConnects));
            verdicts = filter.provider.timings().verdictUs;
            countRoutes(state, filter.resolver);
        }
        {
            DaemonFilter filter(nullptr);
            // With 200 samples the p99 is element 198 of the sorted values, the second largest, so
            // this tail figure is coarser than those of the other passes.
            scanned = inChild(cgroup.procs(), openFiles, connects(kScanConnects));
        }
        const auto again = inChild(cgroup.procs(), openFiles, connects(kConnects));
        plain.insert(plain.end(), again.begin(), again.end());
    }
    const double baseMedian = percentile(plain, 0.5), baseP99 = percentile(plain, 0.99);
    state.counters["plain_median_us"] = baseMedian;
    state.counters["plain_p99_us"] = baseP99;
    // A difference between percentiles of two separate samples, not a cost per connection: medians
    // of 55 and 40 give 15. Noise can make it negative.
    state.counters["added_median_us"] = percentile(attributed, 0.5) - baseMedian;
    state.counters["added_p99_us"] = percentile(attributed, 0.99) - baseP99;
    state.counters["verdict_median_us"] = percentile(verdicts, 0.5);
    state.counters["verdict_p99_us"] = percentile(verdicts, 0.99);
    state.counters["proc_scan_added_median_us"] = percentile(scanned, 0.5) - baseMedian;
    state.counters["proc_scan_added_p99_us"] = percentile(scanned, 0.99) - baseP99;
    // connectLatencies leaves failed connects out, so a figure below the requested count shows
    // that some failed.
    state.counters["connects"] = static_cast<double>(attributed.size());
}
BENCHMARK(BM_ConnectLatencyOwnFiles)->Arg(5)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Measures the daemon's CPU and queue while a child with many open files connects at a fixed rate.
// CPU time and queue counts are read before and after the paced run, and their differences are set
// against the wall time.
void BM_NewConnectionRate(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    const int rate = static_cast<int>(state.range(0));
    const bool attributed = state.range(1) != 0;
    // At 1,000 connections per second this makes 3,000 connections, or 20 in a smoke run.
    const double kSeconds = workload(3.0, 0.02);
    constexpr int kOpenFiles = 5000;
    Acceptor acceptor(cgroup.procs());
    std::vector<double> latencies;
    CpuTime cpu;
    double wall = 0;
    QueueCounts queue;
    for (auto _ : state) {
        DaemonFilter filter(attributed ? attribution.get() : nullptr);
        if (filter.error) return state.SkipWithError(filter.error->c_str());
        const QueueCounts before = queueCounts(NfqueueOptions{}.rules.queueNumber);
        // The acceptor's share is small and counted too: an upper bound for the daemon's.
        const CpuTime cpuBefore = cpuTime();
        // The wall time also holds the fork, the opening of the 5,000 files and the wait for the
        // child, which slightly lowers the achieved rate and the CPU percentages.
        const auto t0 = SteadyClock::now();
        latencies = inChild(cgroup.procs(), kOpenFiles, [&] { return pacedConnects(acceptor.port(), rate, kSeconds); });
        wall = seconds(t0, SteadyClock::now());
        const CpuTime cpuAfter = cpuTime();
        cpu = {cpuAfter.user - cpuBefore.user, cpuAfter.system - cpuBefore.system};
        const QueueCounts after = queueCounts(NfqueueOptions{}.rules.queueNumber);
        queue = {after.dropped - before.dropped, after.queued - before.queued};
        countRoutes(state, filter.resolver);
    }
    // pacedConnects marks a failure with -1. The failures must be counted before they are erased,
    // and erased before the percentiles, where they would sort as the fastest connects.
    const auto failed = std::count(latencies.begin(), latencies.end(), -1.0);
    std::erase(latencies, -1.0);
    state.counters["connections"] = static_cast<double>(latencies.size());
    state.counters["achieved_per_s"] = static_cast<double>(latencies.size()) / wall;
    // A share of one core: 0.6 s of CPU over 3 s gives 20, and several busy threads can exceed
    // 100.
    state.counters["daemon_cpu_percent"] = 100.0 * cpu.total() / wall;
    state.counters["daemon_user_percent"] = 100.0 * cpu.user / wall;
    state.counters["daemon_system_percent"] = 100.0 * cpu.system / wall;
    // Failed attempts stay in the divisor: 6,000 packets for 2,990 successes and 10 failures give
    // 2.
    state.counters["queued_per_connection"] = static_cast<double>(queue.queued) / static_cast<double>(latencies.size() + failed);
    state.counters["queue_drops"] = static_cast<double>(queue.dropped);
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
