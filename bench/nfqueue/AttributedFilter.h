#pragma once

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
#include <optional>
#include <string>
#include <vector>

#include "bench/nfqueue/BenchProvider.h"
#include "bench/nfqueue/BenchSupport.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "tests/platform/nfqueue/TestCgroup.h"

/// The filter as the daemon runs it, with the attribution programs on a cgroup of the benchmark's
/// own, and what runs in that cgroup.
namespace quorvel::nfqueue::bench {

/// A namespace, a cgroup and the programs attached to it; false (labelled) when any is missing.
inline bool prepareAttribution(benchmark::State& state, test::ScopedNetworkNamespace& space, test::TestCgroup& cgroup,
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

inline NfqueueOptions optionsWith(SocketAttribution* attribution) {
    NfqueueOptions options;
    options.attribution = attribution;
    return options;
}

/// The driver as the daemon runs it, with or without attribution.
struct DaemonFilter {
    /// With a data limit of `quota` bytes when not negative.
    explicit DaemonFilter(SocketAttribution* attribution, std::int64_t quota = -1)
        : resolver(ProcessResolver::Options{.attribution = attribution}),
          provider(resolver, 512 * 1024, quota),
          driver(provider, optionsWith(attribution)) {
        provider.resolveAsTheDaemon();
        provider.setHost(driver);
        driver.start([this](std::optional<std::string> e) { error = std::move(e); });
        driver.policyChanged({.filtering = true, .remainingQuotaBytes = quota});
    }
    ProcessResolver resolver;
    BenchProvider provider;
    NfqueueDriver driver;
    std::optional<std::string> error;
};

/// How the daemon attributed the flows, as counters.
inline void countRoutes(benchmark::State& state, const ProcessResolver& resolver) {
    const auto routes = resolver.routeCounts();
    const auto of = [&](ProcessResolver::Route r) { return static_cast<double>(routes[static_cast<std::size_t>(r)]); };
    state.counters["by_sender"] = of(ProcessResolver::Route::sender);
    state.counters["by_proc_scan"] = of(ProcessResolver::Route::procScan);
    // Accepted connections (the server's side of loopback flows) go by their listener's creator.
    state.counters["by_creator"] = of(ProcessResolver::Route::creator);
    state.counters["by_listener"] = of(ProcessResolver::Route::accepted);
    state.counters["unattributed"] = of(ProcessResolver::Route::none);
}

/// Runs `work` in a child process in the cgroup that holds `openFiles` more open files; what it
/// returns comes back through a pipe.
inline std::vector<double> inChild(const std::string& procs, int openFiles, const std::function<std::vector<double>()>& work) {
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

/// Opens and resets connections at `rate` per second for `duration` seconds, paced by the clock
/// (late ones go at once); the latency of each, or -1 for one that failed.
inline std::vector<double> pacedConnects(int port, int rate, double duration) {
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

}  // namespace quorvel::nfqueue::bench
