// Verdicts while the traffic totals are collected, as the daemon collects them: the set-up latency
// of connections that began during a collection against those that began between collections,
// at a steady rate of new connections, and the most traffic counters a collection found. The
// filter and the counting run in this process (attribution and counting on a cgroup of the
// benchmark's own), the connections in a child in that cgroup.
#include <benchmark/benchmark.h>
#include <time.h>

#include <mutex>

#include "bench/nfqueue/AttributedFilter.h"
#include "bench/nfqueue/BenchSupport.h"
#include "extension/TrafficCollection.h"
#include "extension/TrafficTotals.h"
#include "platform/nfqueue/SocketTraffic.h"

namespace quorvel::nfqueue::bench {
namespace {

double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// The counters as the totals read them, noting when each collection read and deleted, and how
/// many counters it found.
class WatchedCounters final : public SocketTrafficReader {
public:
    explicit WatchedCounters(SocketTrafficReader& counters) : counters_(counters) {}
    void readEach(const std::function<void(const SocketTrafficRecord&)>& each) override {
        const double start = monotonicSeconds();
        std::size_t count = 0;
        counters_.readEach([&](const SocketTrafficRecord& record) {
            ++count;
            each(record);
        });
        std::lock_guard lock(mutex_);
        started_ = start;
        peak_ = std::max(peak_, count);
    }
    void forget(const std::vector<CountedSocket>& sockets) override {
        counters_.forget(sockets);
        std::lock_guard lock(mutex_);
        windows_.emplace_back(started_, monotonicSeconds());
    }
    std::uint64_t closedSoFar() override { return counters_.closedSoFar(); }
    std::vector<std::pair<double, double>> windows() {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::size_t peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    SocketTrafficReader& counters_;
    std::mutex mutex_;
    double started_ = 0;
    std::size_t peak_ = 0;
    std::vector<std::pair<double, double>> windows_;
};

/// Paced connects as `pacedConnects`, each as its start (monotonic seconds) and latency (µs, -1
/// for a failure).
std::vector<double> timedConnects(int port, int rate, double duration) {
    std::vector<double> out;
    const double start = monotonicSeconds();
    const int total = static_cast<int>(rate * duration);
    for (int i = 0; i < total; ++i) {
        const double at = start + static_cast<double>(i) / rate;
        const timespec deadline{static_cast<time_t>(at), static_cast<long>((at - static_cast<double>(static_cast<time_t>(at))) * 1e9)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        const double began = monotonicSeconds();
        const auto latencies = connectLatencies(port, 1);
        out.push_back(began);
        out.push_back(latencies.empty() ? -1 : latencies.front());
    }
    return out;
}

void BM_VerdictsDuringCollection(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    std::unique_ptr<SocketAttribution> attribution;
    if (!prepareAttribution(state, space, cgroup, attribution)) return;
    std::string problem;
    auto counters = SocketTraffic::attach(cgroup.path(), &problem);
    if (!counters) return state.SkipWithError(("no traffic counting: " + problem).c_str());
    const int rate = static_cast<int>(state.range(0));
    const double kSeconds = workload(12.0, 0.3);
    Acceptor acceptor(cgroup.procs());
    WatchedCounters watched(*counters);
    extension::ProcTrafficProcesses processes;
    extension::TrafficTotals totals(watched, processes, dispatch::SystemClock::shared());
    std::vector<double> connects;
    for (auto _ : state) {
        DaemonFilter filter(attribution.get());
        if (filter.error) return state.SkipWithError(filter.error->c_str());
        extension::TrafficCollection collection(totals);
        connects = inChild(cgroup.procs(), 5, [&] { return timedConnects(acceptor.port(), rate, kSeconds); });
    }
    const auto windows = watched.windows();
    std::vector<double> during, between, passes;
    for (const auto& [from, to] : windows) passes.push_back((to - from) * 1e3);
    int failed = 0;
    for (std::size_t i = 0; i + 1 < connects.size(); i += 2) {
        if (connects[i + 1] < 0) {
            ++failed;
            continue;
        }
        const double began = connects[i];
        const bool inPass = std::any_of(windows.begin(), windows.end(),
                                        [&](const auto& w) { return began >= w.first && began <= w.second; });
        (inPass ? during : between).push_back(connects[i + 1]);
    }
    state.counters["collections"] = static_cast<double>(windows.size());
    state.counters["collection_median_ms"] = percentile(passes, 0.5);
    state.counters["collection_max_ms"] = percentile(passes, 1.0);
    state.counters["map_peak_entries"] = static_cast<double>(watched.peak());
    state.counters["connects_during"] = static_cast<double>(during.size());
    state.counters["during_median_us"] = percentile(during, 0.5);
    state.counters["during_p99_us"] = percentile(during, 0.99);
    state.counters["between_median_us"] = percentile(between, 0.5);
    state.counters["between_p99_us"] = percentile(between, 0.99);
    state.counters["failed_connects"] = failed;
}
// Argument: new connections per second.
BENCHMARK(BM_VerdictsDuringCollection)->Arg(1000)->Arg(4000)->Arg(14000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
