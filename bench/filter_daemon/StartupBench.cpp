// How long the filter daemon program takes to be ready (its socket listening, its rules in place:
// it says "FilterDataProvider active") with a million descriptors open on the machine, all of one
// file or all of them sockets (a quarter of a million of them, each at four descriptors), and to
// know the sockets older than it and their holders, which it reads meanwhile; and that reading in
// this process, by the kernel's iterator and, as where the kernel refuses it, from /proc and
// sock_diag (the daemon's way before). The descriptors are held by children of the benchmark in its own network namespace,
// each raising its own limit of open files as far as it may. The program is the one built here,
// or the one QUORVEL_FILTER_UNDER_TEST names (to compare with an earlier build).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "bench/filter_daemon/DaemonUnderTest.h"
#include "bench/nfqueue/BenchSupport.h"
#include "platform/nfqueue/EarlierSockets.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/support/TempFolder.h"

namespace quorvel::nfqueue::bench {
namespace {

/// Children holding `descriptors` descriptors between them: `sockets` UDP sockets bound to
/// loopback addresses, each at the same number of descriptors, or with none, one pipe at all of
/// them. Killed at the end.
class Holders {
public:
    Holders(long descriptors, long sockets) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Above the hard limit only with the privilege to raise it, as far as the kernel allows.
        long perChild = static_cast<long>(limit.rlim_max);
        std::ifstream("/proc/sys/fs/nr_open") >> perChild;
        if (raise(perChild)) {
            ::setrlimit(RLIMIT_NOFILE, &limit);
        } else {
            perChild = static_cast<long>(limit.rlim_max);
        }
        perChild -= 64;
        const long children = (descriptors + perChild - 1) / perChild;
        for (long c = 0; c < children; ++c) {
            const long mine = std::min(perChild, descriptors - c * perChild);
            const long myFirst = sockets * c / children, mySockets = sockets * (c + 1) / children - myFirst;
            if (!spawn(perChild + 64, mine, myFirst, mySockets)) {
                problem_ = "a holder could not open its descriptors";
                return;
            }
        }
        processes_ = children;
    }
    ~Holders() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    const std::optional<std::string>& problem() const { return problem_; }
    long processes() const { return processes_; }

private:
    static bool raise(long files) {
        const rlimit wanted{static_cast<rlim_t>(files), static_cast<rlim_t>(files)};
        return ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
    }
    // A child holding `count` descriptors: sockets first..first+sockets-1 of all, the rest copies.
    bool spawn(long limit, long count, long first, long sockets) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            rlimit room{};
            ::getrlimit(RLIMIT_NOFILE, &room);
            if (!raise(limit)) {
                room.rlim_cur = room.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &room);
            }
            char ok = 'y';
            std::vector<int> made;
            for (long i = first; i < first + sockets && ok == 'y'; ++i) {
                // Ports are chosen by the kernel; each loopback address has room for some 28,000.
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl(0x7f000001u + static_cast<std::uint32_t>(i / 20000));
                const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ok = 'n';
                made.push_back(fd);
            }
            int pipeEnds[2] = {-1, -1};
            if (made.empty() && ::pipe(pipeEnds) == 0) made.push_back(pipeEnds[0]);
            for (long held = static_cast<long>(made.size()) + (pipeEnds[1] >= 0); held < count && ok == 'y'; ++held) {
                if (::dup(made[static_cast<std::size_t>(held) % made.size()]) < 0) ok = 'n';
            }
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (child > 0) children_.push_back(child);
        return ok == 'y';
    }

    std::vector<pid_t> children_;
    long processes_ = 0;
    std::optional<std::string> problem_;
};

/// What the daemon's journal says of the sockets older than it: how many, and in how many
/// milliseconds it read them ("N sockets older than the filter, ... in T ms"); -1 where it does not.
std::pair<double, double> earlierFigures(const std::string& journal) {
    const auto at = journal.find(" sockets older than the filter");
    if (at == std::string::npos) return {-1, -1};
    const auto from = journal.rfind(' ', at - 1) + 1;
    const auto took = journal.find(" in ", at);
    return {std::atof(journal.c_str() + from), took == std::string::npos ? -1 : std::atof(journal.c_str() + took + 4)};
}

void BM_DaemonReadyWithOpenDescriptors(benchmark::State& state) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    if (!prepare(state, space)) return;
    if (auto problem = cgroup.create()) {
        state.SetLabel("skipped: " + *problem);
        for (auto _ : state) {
        }
        return;
    }
    const long descriptors = workload<long>(state.range(0), 2000);
    const long sockets = workload<long>(state.range(1), state.range(1) ? 500 : 0);
    Holders holders(descriptors, sockets);
    if (holders.problem()) {
        state.SkipWithError(holders.problem()->c_str());
        return;
    }
    quorvel::test::TempFolder folder;
    std::ofstream(folder.file("filter.json")) << kEnabled;
    double readyMs = 0, knownMs = -1, readyRssMb = 0, knownRssMb = -1;
    std::string journal;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        quorvel::test::FilterProgram program({"--socket", folder.file("filter.sock"), "--config", folder.file("filter.json"),
                                              "--app", "/opt/Quorvel/bin/quorvel", "--queue", "7312", "--attribution",
                                              cgroup.path()});
        if (!program.readUntil("FilterDataProvider active")) {
            state.SkipWithError(("the daemon did not start: " + program.output()).c_str());
            return;
        }
        readyMs = seconds(start, SteadyClock::now()) * 1e3;
        readyRssMb = usageOf(program.pid()).rssMegabytes;
        {
            // A daemon that never says (an earlier build) is stopped after a while.
            std::promise<void> said;
            auto saying = said.get_future();
            std::thread deadline([&] {
                if (saying.wait_for(std::chrono::seconds(30)) != std::future_status::ready) program.signal(SIGTERM);
            });
            if (program.readUntil(" sockets older than the filter") && program.readUntil(" ms\n")) {
                knownMs = seconds(start, SteadyClock::now()) * 1e3;
                knownRssMb = usageOf(program.pid()).rssMegabytes;
            }
            said.set_value();
            deadline.join();
        }
        journal = program.output();
        program.signal(SIGTERM);
        program.wait();
    }
    // What the daemon read at start, in this process: its way, and the way of /proc (as before).
    const auto timed = [](bool iterator, EarlierSockets& into) {
        const auto start = SteadyClock::now();
        into = EarlierSockets::take({.useIterator = iterator});
        return seconds(start, SteadyClock::now()) * 1e3;
    };
    EarlierSockets kernel, proc;
    const double kernelMs = timed(true, kernel);
    const double procMs = timed(false, proc);
    const auto [found, readMs] = earlierFigures(journal);
    state.counters["ready_ms"] = readyMs;
    state.counters["earlier_known_ms"] = knownMs;
    state.counters["daemon_sockets_found"] = found;
    state.counters["daemon_read_ms"] = readMs;
    state.counters["ready_rss_mb"] = readyRssMb;
    state.counters["known_rss_mb"] = knownRssMb;
    state.counters["holders"] = static_cast<double>(holders.processes());
    state.counters["sockets_found"] = static_cast<double>(kernel.socketCount() + kernel.unnamedCount());
    state.counters["iterator_ms"] = kernel.source() == EarlierSockets::Source::kernel ? kernelMs : -1;
    state.counters["iterator_mb"] = static_cast<double>(kernel.memoryBytes()) / 1e6;
    state.counters["proc_ms"] = procMs;
    state.counters["proc_mb"] = static_cast<double>(proc.memoryBytes()) / 1e6;
}
// Arguments: descriptors open on the machine, distinct sockets among them (0: one pipe).
BENCHMARK(BM_DaemonReadyWithOpenDescriptors)
    ->Args({1000000, 0})
    ->Args({1000000, 250000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the daemon keeps of a million sockets older than it, each held by one of a thousand
// processes, a tenth of them known by inode alone: its memory, how long it takes to sort what was
// read, and a look-up of a socket by cookie and of its holders by inode.
void BM_EarlierSocketsOfAMillion(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(workload<long>(1000000, 10000));
    std::vector<EarlierSockets::Entry> read(count);
    std::uint64_t cookie = 0x9e3779b97f4a7c15ULL;
    for (std::uint32_t i = 0; i < count; ++i) {
        cookie = cookie * 6364136223846793005ULL + 1442695040888963407ULL;  // in no order
        read[i] = {i % 10 == 0 ? 0 : cookie >> 8, 100000 + i, 1000 + i % 1000};
    }
    const auto start = SteadyClock::now();
    const EarlierSockets earlier(EarlierSockets::Source::kernel, read);
    const double buildMs = seconds(start, SteadyClock::now()) * 1e3;
    std::size_t found = 0;
    std::uint32_t probe = 0;
    for (auto _ : state) {
        const EarlierSockets::Entry& e = read[probe++ % count];
        found += earlier.contains(e.cookie) + earlier.holdersOf(e.inode).size();
    }
    benchmark::DoNotOptimize(found);
    state.counters["sockets"] = static_cast<double>(count);
    state.counters["memory_mb"] = static_cast<double>(earlier.memoryBytes()) / 1e6;
    state.counters["build_ms"] = buildMs;
}
BENCHMARK(BM_EarlierSocketsOfAMillion)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
