// Throughput and connection set-up latency through the NFQUEUE driver, each against no filter in
// the same run, inside a private network namespace on loopback. Without root (or without netfilter
// queueing) each benchmark only labels itself as skipped.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/nfqueue/BenchProvider.h"
#include "bench/nfqueue/BenchSupport.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"

namespace quorvel::nfqueue::bench {
namespace {

/// A driver with its provider and resolver, started in the current namespace.
struct Filter {
    // The members are built in declaration order, so the resolver exists before the provider that
    // takes it and the provider before the driver that takes it; destruction runs in reverse,
    // driver first. Reordering the fields would break both.
    explicit Filter(std::uint64_t window, std::int64_t quota = -1)
        : provider(resolver, window, quota), driver(provider) {
        // The provider gets its host before the driver starts and can ask it for a verdict.
        // Callers read error right after construction, so a failure must have been reported by
        // then.
        provider.setHost(driver);
        driver.start([this](std::optional<std::string> e) { error = std::move(e); });
    }
    ProcessResolver resolver;
    BenchProvider provider;
    NfqueueDriver driver;
    std::optional<std::string> error;
};

constexpr std::uint64_t kNoQuotaWindow = 512 * 1024;
constexpr std::uint64_t kQuotaWindow = 128 * 1024;

void BM_BulkTcpThroughput(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    if (!prepare(state, space)) return;
    // Both sizes, 256 MiB and 64 MiB, are larger than the 32 MiB limit applied at the end, so that
    // limit has something to cut.
    const std::uint64_t kBytes = workload(256ull << 20, 64ull << 20);
    std::vector<double> plain, noQuota, quota;
    std::uint64_t quotaDataCalls = 0;
    for (auto _ : state) {
        // The three variants take turns within each round, so a slow spell of the machine does not
        // fall on one of them alone.
        for (int round = 0; round < workload(3, 1); ++round) {
            plain.push_back(bulkTransfer(kBytes).megabytesPerSecond);
            {
                // The block destroys this filter before the next variant starts, so two filters
                // never run together and the next round's plain transfer runs without one.
                Filter filter(kNoQuotaWindow);
                if (filter.error) return state.SkipWithError(filter.error->c_str());
                noQuota.push_back(bulkTransfer(kBytes).megabytesPerSecond);
            }
            {
                // A quota of 2^50 bytes is far beyond the transfer, so this measures the cost of
                // counting and not of being cut off.
                Filter filter(kQuotaWindow, std::int64_t{1} << 50);
                quota.push_back(bulkTransfer(kBytes).megabytesPerSecond);
                quotaDataCalls = filter.provider.dataCalls();
            }
        }
    }
    // The quota is enforced: a limit of 32 MB cuts a larger transfer.
    constexpr std::int64_t kLimit = 32 << 20;
    std::uint64_t received = 0;
    {
        Filter filter(kQuotaWindow, kLimit);
        // This runs outside the timed loop, and what matters here is the bytes that arrived, not
        // the speed.
        received = bulkTransfer(kBytes).received;
    }
    const double base = percentile(plain, 0.5);
    state.counters["plain_MBps"] = base;
    state.counters["no_quota_MBps"] = percentile(noQuota, 0.5);
    state.counters["no_quota_ratio"] = percentile(noQuota, 0.5) / base;
    state.counters["quota_MBps"] = percentile(quota, 0.5);
    state.counters["quota_ratio"] = percentile(quota, 0.5) / base;
    state.counters["quota_data_calls_per_256MB"] = static_cast<double>(quotaDataCalls);
    // Receiving 33,816,576 bytes against the limit of 33,554,432 gives 256 KB; a transfer cut
    // short of the limit gives a negative figure.
    state.counters["quota_overshoot_KB"] = (static_cast<double>(received) - kLimit) / 1024.0;
}
BENCHMARK(BM_BulkTcpThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Processes holding `sockets` sockets between them (loopback connections, both ends).
class SocketHolders {
public:
    // Each process opens sockets / processes / 2 connections and keeps both ends: 2000 sockets
    // over 10 processes make 100 connections each. Integer division drops any remainder, and each
    // process's listener comes on top.
    explicit SocketHolders(int sockets, int processes = 10) {
        for (int p = 0; p < processes; ++p) {
            int pipeFds[2];
            if (::pipe(pipeFds) != 0) return;
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(pipeFds[0]);
                int port = 0;
                const int listener = listenLoopback(port);
                std::vector<int> held;
                for (int i = 0; i < sockets / processes / 2; ++i) {
                    // One thread can connect and then accept, because the kernel completes the
                    // handshake into the listener's backlog.
                    held.push_back(connectLoopback(port));
                    held.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
                }
                (void)!::write(pipeFds[1], "r", 1);
                // The child must never leave this loop, or it would go on to run the parent's
                // benchmark code. It stays until the destructor kills it.
                for (;;) ::pause();
            }
            ::close(pipeFds[1]);
            // Blocks until the child has opened its sockets. The parent has closed its own write
            // end, so a child that dies early ends the read instead of hanging it.
            char ready;
            (void)!::read(pipeFds[0], &ready, 1);
            ::close(pipeFds[0]);
            children_.push_back(child);
        }
    }
    ~SocketHolders() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> children_;
};

void BM_ConnectLatency(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    if (!prepare(state, space)) return;
    const int sockets = static_cast<int>(state.range(0));
    const int kConnects = workload(1000, 20);
    // The holders are forked before the listener is opened and the acceptor thread starts, so the
    // children inherit neither.
    SocketHolders holders(sockets);
    int port = 0;
    const int listener = listenLoopback(port);
    std::thread acceptor([listener] {
        for (;;) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // The shutdown after the loop makes the blocked accept fail, which is how this thread
            // ends and the join returns.
            if (c < 0) break;
            ::close(c);
        }
    });
    std::vector<double> plain, filtered;
    BenchProvider::Timings timings;
    for (auto _ : state) {
        plain = connectLatencies(port, kConnects);
        {
            Filter filter(kNoQuotaWindow);
            if (filter.error) {
                state.SkipWithError(filter.error->c_str());
                // Leaves the loop rather than returning, because the acceptor thread must still be
                // joined: destroying a joinable std::thread terminates the process.
                break;
            }
            filtered = connectLatencies(port, kConnects);
            // Taken while the filter is alive, since the provider goes with it at the end of the
            // block.
            timings = filter.provider.timings();
        }
        // Plain connects are measured on both sides of the filtered run, so steady drift evens out
        // in the baseline, which has twice the samples.
        const auto again = connectLatencies(port, kConnects);
        plain.insert(plain.end(), again.begin(), again.end());
    }
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    ::close(listener);

    const double baseMedian = percentile(plain, 0.5), baseP99 = percentile(plain, 0.99);
    state.counters["plain_median_us"] = baseMedian;
    state.counters["plain_p99_us"] = baseP99;
    state.counters["filtered_median_us"] = percentile(filtered, 0.5);
    state.counters["filtered_p99_us"] = percentile(filtered, 0.99);
    state.counters["added_median_us"] = percentile(filtered, 0.5) - baseMedian;
    // A difference between two percentiles, not a percentile of differences: 130 filtered against
    // 80 plain gives 50.
    state.counters["added_p99_us"] = percentile(filtered, 0.99) - baseP99;
    state.counters["median_ratio"] = baseMedian > 0 ? percentile(filtered, 0.5) / baseMedian : 0;
    state.counters["verdict_median_us"] = percentile(timings.verdictUs, 0.5);
    state.counters["verdict_p99_us"] = percentile(timings.verdictUs, 0.99);
    state.counters["inode_median_us"] = percentile(timings.inodeUs, 0.5);
    state.counters["owner_median_us"] = percentile(timings.ownerUs, 0.5);
    state.counters["owner_p99_us"] = percentile(timings.ownerUs, 0.99);
    state.counters["exe_median_us"] = percentile(timings.exeUs, 0.5);
}
BENCHMARK(BM_ConnectLatency)->Arg(200)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
