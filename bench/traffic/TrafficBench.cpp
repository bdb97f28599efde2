// The cost of counting traffic in the filter service: the application's CPU for one collection
// (request, reply decoded, processes named), the daemon's CPU to answer it, and the CPU the
// kernel programs add to a bulk loopback TCP transfer, measured against the same transfer without
// them in a network namespace and cgroup of the benchmark's own.
#include <benchmark/benchmark.h>
#include <bpf/bpf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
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
    /// The reply frame the daemon sends for one request of root's that holds what `request` says.
    std::string replyFrame(const TrafficCountersRequest& request) {
        totals.collect();
        return xpc::wire::encodeFrame(
            xpc::wire::replyMessage(42, protocol::encodeTrafficCounters(totals.reply(std::nullopt, request))));
    }
    /// Every socket moved a little more, so every process has new figures.
    void move() {
        for (auto& [cookie, socket] : sockets.map) socket.bytesIn += 1500;
    }

    extension::test::FakeSockets sockets;
    extension::test::FakeProcesses processes_;
    extension::TrafficTotals totals{sockets, processes_, dispatch::SystemClock::shared()};
};

/// The application's side of the call, from the request it writes to the reply it decodes and names
/// from its string table.
struct FramedService final : engines::TrafficCountersService {
    engines::FilterTrafficCounters strings{[] { return nullptr; }};
    std::string reply;
    std::optional<engines::TrafficSample> fetch(dispatch::Seconds, std::string*) override {
        benchmark::DoNotOptimize(xpc::wire::encodeFrame(xpc::wire::callMessage(
            protocol::kTrafficCounters, 42, protocol::encodeTrafficCountersRequest(strings.request()))));
        xpc::wire::FrameDecoder decoder;
        decoder.feed(reply);
        const auto body = decoder.next();
        return strings.take(protocol::decodeTrafficCounters(xpc::wire::parseMessage(*body).result));
    }
};

struct NoSample final : engines::TrafficSampleSource {
    engines::TrafficSample sample() override { return {}; }
};

/// Argument: the processes the 2,000 sockets belong to. Every process has new figures in every
/// reply; the application holds the names and paths from the first reply on.
void ApplicationCollectsFromTheService(benchmark::State& state) {
    CountedMachine machine(static_cast<int>(state.range(0)));
    FramedService service;
    NoSample own;
    engines::ServiceTrafficSource source(service, own, dispatch::SystemClock::shared());
    service.reply = machine.replyFrame(service.strings.request());
    source.sample();
    for (auto _ : state) {
        state.PauseTiming();
        machine.move();
        service.reply = machine.replyFrame(service.strings.request());
        state.ResumeTiming();
        benchmark::DoNotOptimize(source.sample());
    }
    state.counters["replyBytes"] = static_cast<double>(service.reply.size());
}
BENCHMARK(ApplicationCollectsFromTheService)->Arg(100)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

/// The first collection, which also brings every name and path.
void ApplicationCollectsFirstFromTheService(benchmark::State& state) {
    CountedMachine machine(static_cast<int>(state.range(0)));
    const std::string reply = machine.replyFrame({});
    NoSample own;
    for (auto _ : state) {
        FramedService service;
        service.reply = reply;
        engines::ServiceTrafficSource source(service, own, dispatch::SystemClock::shared());
        benchmark::DoNotOptimize(source.sample());
    }
    state.counters["replyBytes"] = static_cast<double>(reply.size());
}
BENCHMARK(ApplicationCollectsFirstFromTheService)->Arg(2000)->Unit(benchmark::kMicrosecond);

void DaemonAnswersOneCollection(benchmark::State& state) {
    CountedMachine machine(static_cast<int>(state.range(0)));
    const TrafficCountersRequest holdsAll{.table = machine.totals.reply(std::nullopt, {}).table,
                                          .known = static_cast<std::uint64_t>(2 * state.range(0))};
    for (auto _ : state) benchmark::DoNotOptimize(machine.replyFrame(holdsAll));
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

/// The time the kernel spent in the packet programs attached to `cgroup` so far, and their runs; the
/// kernel keeps them only while statistics are enabled.
struct ProgramTime {
    double seconds = 0;
    double runs = 0;
};
ProgramTime packetProgramTime(const std::string& cgroup) {
    ProgramTime total;
    const int folder = ::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return total;
    for (const auto type : {BPF_CGROUP_INET_INGRESS, BPF_CGROUP_INET_EGRESS}) {
        std::uint32_t ids[16];
        std::uint32_t count = 16;
        if (bpf_prog_query(folder, type, 0, nullptr, ids, &count) != 0) continue;
        for (std::uint32_t i = 0; i < count; ++i) {
            const int program = bpf_prog_get_fd_by_id(ids[i]);
            bpf_prog_info info{};
            std::uint32_t length = sizeof info;
            if (program >= 0 && bpf_obj_get_info_by_fd(program, &info, &length) == 0) {
                total.seconds += static_cast<double>(info.run_time_ns) / 1e9;
                total.runs += static_cast<double>(info.run_cnt);
            }
            if (program >= 0) ::close(program);
        }
    }
    ::close(folder);
    return total;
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
    // Enabled for as long as this descriptor is open, so nothing outlives the benchmark.
    const int stats = traffic ? bpf_enable_stats(BPF_STATS_RUN_TIME) : -1;
    const ProgramTime before = traffic ? packetProgramTime(cgroup.path()) : ProgramTime{};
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
    const double perGiB = 1024.0 * 1024 * 1024 / kBytes / static_cast<double>(state.iterations());
    state.counters["cpuSecondsPerGiB"] = cpu * perGiB;
    if (traffic) {
        // The programs' own time, exact where the difference of two noisy CPU figures is not.
        // Includes the statistics' own clock reads: about 70 ns a run on the machine where this was
        // written, measured with programs that return at once.
        const ProgramTime after = packetProgramTime(cgroup.path());
        const double programs = after.seconds - before.seconds;
        state.counters["programSecondsPerGiB"] = programs * perGiB;
        state.counters["programShareOfCpu"] = programs / cpu;
        state.counters["programNsPerRun"] = programs * 1e9 / std::max(after.runs - before.runs, 1.0);
    }
    if (stats >= 0) ::close(stats);
}
BENCHMARK(BulkTransferCpu)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
