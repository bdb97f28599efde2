// CPU cost of one counter sample (the per-process totals, their text and its parsing) with
// 2,000 open TCP sockets held by 200 processes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "main/engines/TrafficParsers.h"
#include "platform/sockdiag/SocketByteCounter.h"

namespace {

constexpr int kProcesses = 200;
constexpr int kConnectionsPerProcess = 5;  // both ends in the same process: 10 sockets each

// Children that each hold their loopback connections until the benchmark program ends.
class SocketHolders {
public:
    SocketHolders() {
        int hold[2], ready[2];
        if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) std::abort();
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) std::abort();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::close(hold[1]);
                holdConnections(ready[1], hold[0]);
            }
            children_.push_back(pid);
        }
        ::close(hold[0]);
        ::close(ready[1]);
        holdWrite_ = hold[1];
        char byte;
        for (int i = 0; i < kProcesses; ++i)
            if (::read(ready[0], &byte, 1) != 1) std::abort();
        ::close(ready[0]);
    }
    ~SocketHolders() {
        ::close(holdWrite_);  // every child reads end of file and exits
        for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    }

private:
    [[noreturn]] static void holdConnections(int readyFd, int holdFd) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, kConnectionsPerProcess) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(1);
        for (int i = 0; i < kConnectionsPerProcess; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
            if (::accept(listener, nullptr, nullptr) < 0) ::_exit(1);
            if (::send(client, "0123456789", 10, 0) != 10) ::_exit(1);
        }
        ::close(listener);
        char byte = 'r';
        if (::write(readyFd, &byte, 1) != 1) ::_exit(1);
        while (::read(holdFd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }

    std::vector<pid_t> children_;
    int holdWrite_ = -1;
};

SocketHolders& holders() {
    static SocketHolders instance;
    return instance;
}

std::size_t sampleAndParse(quorvel::sockdiag::SocketByteCounter& counter) {
    const auto processes = counter.sample();
    if (!processes) return 0;
    return quorvel::engines::parseNettop(quorvel::sockdiag::renderNettopText(*processes)).size();
}

// A tick in the steady state: every socket already has its owner.
void BM_SampleTick(benchmark::State& state) {
    holders();
    quorvel::sockdiag::LinuxSocketCounterKernel kernel;
    quorvel::sockdiag::LinuxSocketCounterProcesses processes;
    quorvel::sockdiag::SocketByteCounter counter(kernel, processes);
    sampleAndParse(counter);
    std::size_t lines = 0;
    for (auto _ : state) lines = sampleAndParse(counter);
    state.counters["processes"] = static_cast<double>(lines);
}
BENCHMARK(BM_SampleTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The first tick, which also finds the owner of every socket in /proc.
void BM_FirstSampleTick(benchmark::State& state) {
    holders();
    std::size_t lines = 0;
    for (auto _ : state) {
        quorvel::sockdiag::LinuxSocketCounterKernel kernel;
        quorvel::sockdiag::LinuxSocketCounterProcesses processes;
        quorvel::sockdiag::SocketByteCounter counter(kernel, processes);
        lines = sampleAndParse(counter);
    }
    state.counters["processes"] = static_cast<double>(lines);
}
BENCHMARK(BM_FirstSampleTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
