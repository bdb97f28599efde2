#pragma once

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/QueueCounts.h"

/// What the NFQUEUE benchmarks share: loopback sockets, percentiles and the namespace.
namespace quorvel::nfqueue::bench {

using SteadyClock = std::chrono::steady_clock;

/// `full`, or `smoke` in a smoke run (QUORVEL_BENCH_SMOKE set, as scripts/test does): the rows that
/// run a fixed workload once ignore --benchmark_min_time, so a smoke run, which only shows that they
/// still work, shrinks the workload instead. Its figures mean nothing.
template <typename T>
T workload(T full, T smoke) {
    static const bool smokeRun = std::getenv("QUORVEL_BENCH_SMOKE") != nullptr;
    return smokeRun ? smoke : full;
}

inline double seconds(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

using test::QueueCounts;
using test::queueCounts;

/// This process's CPU time so far, user and system, in seconds.
struct CpuTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};
inline CpuTime cpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
            static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6};
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

/// Enters a namespace fit for the driver; false (with the reason as the label) when there is none.
inline bool prepare(benchmark::State& state, test::ScopedNetworkNamespace& space) {
    auto problem = space.enter();
    if (!problem) problem = test::ScopedNetworkNamespace::netfilterProblem();
    if (!problem) return true;
    state.SetLabel("skipped: " + *problem);
    for (auto _ : state) {
    }
    return false;
}

inline int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), length);
    ::listen(fd, 4096);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// `count` sequential connects with an immediate reset close; their latencies in µs.
inline std::vector<double> connectLatencies(int port, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const linger noLinger{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const auto t0 = SteadyClock::now();
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const auto t1 = SteadyClock::now();
        if (rc == 0) out.push_back(seconds(t0, t1) * 1e6);
        ::close(fd);
    }
    return out;
}

struct Transfer {
    double megabytesPerSecond = 0;
    std::uint64_t received = 0;
};

/// Sends `total` bytes over one new loopback connection; the rate is what the receiver saw.
inline Transfer bulkTransfer(std::uint64_t total) {
    int port = 0;
    const int listener = listenLoopback(port);
    Transfer result;
    SteadyClock::time_point start, end;
    std::thread sink([&] {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            result.received += static_cast<std::uint64_t>(n);
        }
        end = SteadyClock::now();
        ::close(c);
    });
    start = SteadyClock::now();
    const int fd = connectLoopback(port);
    std::vector<char> chunk(256 * 1024, 'q');
    for (std::uint64_t sent = 0; fd >= 0 && sent < total;) {
        const ssize_t n = ::send(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), total - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::uint64_t>(n);
    }
    if (fd >= 0) ::close(fd);
    sink.join();
    ::close(listener);
    result.megabytesPerSecond = static_cast<double>(result.received) / 1e6 / seconds(start, end);
    return result;
}

}  // namespace quorvel::nfqueue::bench
