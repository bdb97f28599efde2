// The cost of counting traffic in the filter service: the application's CPU for one collection
// (request, reply decoded, counter text rendered), the daemon's CPU to answer it, and the CPU the
// kernel programs add to a bulk loopback TCP transfer, measured against the same transfer without
// them in a network namespace and cgroup of the benchmark's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>

#include "bench/nfqueue/BenchSupport.h"
#include "extension/TrafficTotals.h"
#include "main/engines/ServiceTrafficSource.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "platform/xpc/Wire.h"
#include "tests/extension/TrafficFakes.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::bench {
namespace {

constexpr int kSockets = 2000;

/// The daemon's totals over `kSockets` sockets spread evenly over `processes` processes.
struct CountedMachine {
    explicit CountedMachine(int processes) {
        for (int i = 0; i < kSockets; ++i) {
            const auto pid = static_cast<std::uint32_t>(1000 + i % processes);
            processes_.running[static_cast<std::int32_t>(pid)] = {
                77, "process-" + std::to_string(pid),
                "/usr/lib/x86_64-linux-gnu/some-app/bin/app-" + std::to_string(pid)};
            auto& socket = sockets.socket(static_cast<std::uint64_t>(i + 1), pid, 77);
            socket.bytesIn = 123456789;
            socket.bytesOut = 98765;
        }
        totals.collect();
    }
    /// The reply frame the daemon sends for one request of root's.
    std::string replyFrame() {
        totals.collect();
        return xpc::wire::encodeFrame(
            xpc::wire::replyMessage(42, protocol::encodeTrafficCounters({true, totals.processes(std::nullopt)})));
    }

    extension::test::FakeSockets sockets;
    extension::test::FakeProcesses processes_;
    extension::TrafficTotals totals{sockets, processes_, dispatch::SystemClock::shared()};
};

/// The application's side of the call, from the request it writes to the reply it decodes.
struct FramedService final : engines::TrafficCountersService {
    std::string reply;
    std::optional<TrafficCountersReply> fetch(dispatch::Seconds) override {
        benchmark::DoNotOptimize(
            xpc::wire::encodeFrame(xpc::wire::callMessage(protocol::kTrafficCounters, 42, nullptr)));
        xpc::wire::FrameDecoder decoder;
        decoder.feed(reply);
        const auto body = decoder.next();
        return protocol::decodeTrafficCounters(xpc::wire::parseMessage(*body).result);
    }
};

struct NoText final : engines::TrafficTextSource, engines::ExecutablePathResolver {
    std::optional<std::string> read() override { return std::nullopt; }
    std::optional<std::string> resolveExecutablePath(std::int32_t) override { return std::nullopt; }
};

/// Argument: the processes the 2,000 sockets belong to.
void ApplicationCollectsFromTheService(benchmark::State& state) {
    CountedMachine machine(static_cast<int>(state.range(0)));
    FramedService service;
    service.reply = machine.replyFrame();
    NoText fallback;
    engines::ServiceTrafficSource source(service, fallback, fallback, dispatch::SystemClock::shared());
    for (auto _ : state) benchmark::DoNotOptimize(source.read());
    state.counters["replyBytes"] = static_cast<double>(service.reply.size());
}
BENCHMARK(ApplicationCollectsFromTheService)->Arg(100)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

void DaemonAnswersOneCollection(benchmark::State& state) {
    CountedMachine machine(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(machine.replyFrame());
}
BENCHMARK(DaemonAnswersOneCollection)->Arg(100)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

/// The CPU of a child process (and what it waited for) once it has ended, in seconds.
double cpuOf(pid_t child) {
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Argument: whether the counting programs are attached. One iteration moves 256 MiB over loopback
/// TCP between two processes of the cgroup; the time reported is their CPU.
void BulkTransferCpu(benchmark::State& state) {
    constexpr std::size_t kBytes = 256u << 20;
    nfqueue::test::ScopedNetworkNamespace space;
    nfqueue::test::TestCgroup cgroup;
    std::string problem;
    if (auto e = space.enter()) problem = *e;
    if (problem.empty()) {
        if (auto e = cgroup.create()) problem = *e;
    }
    std::unique_ptr<nfqueue::SocketTraffic> traffic;
    if (problem.empty() && state.range(0)) traffic = nfqueue::SocketTraffic::attach(cgroup.path(), &problem);
    if (!problem.empty()) {
        state.SetLabel("skipped: " + problem);
        for (auto _ : state) {
        }
        return;
    }
    const std::string procs = cgroup.procs();
    double cpu = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::ofstream(procs) << 0 << std::flush;
            int port = 0;
            const int listener = nfqueue::bench::listenLoopback(port);
            const pid_t sender = ::fork();
            if (sender == 0) {
                static char data[1 << 16];
                const int fd = nfqueue::bench::connectLoopback(port);
                for (std::size_t sent = 0; sent < kBytes;) {
                    const ssize_t n = ::send(fd, data, sizeof data, 0);
                    if (n <= 0) ::_exit(1);
                    sent += static_cast<std::size_t>(n);
                }
                ::_exit(0);
            }
            const int fd = ::accept(listener, nullptr, nullptr);
            static char buffer[1 << 16];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::waitpid(sender, nullptr, 0);
            ::_exit(0);
        }
        const double used = cpuOf(child);
        cpu += used;
        state.SetIterationTime(used);
    }
    state.counters["cpuSecondsPerGiB"] =
        cpu / static_cast<double>(state.iterations()) * (1024.0 * 1024 * 1024 / kBytes);
}
BENCHMARK(BulkTransferCpu)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
