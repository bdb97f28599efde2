// CPU cost of one sample of the machine as the sampler takes it without the filter service (the
// per-process totals and the connections of every process, from one socket dump) with 2,000 open
// TCP sockets held by 200 processes.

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

#include "main/engines/TrafficSources.h"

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

std::size_t processesIn(const quorvel::engines::TrafficSample& sample) {
    return sample.readings.empty() ? 0 : sample.readings.front().processes.size();
}

// A tick in the steady state: every socket already has its owner.
void BM_SampleTick(benchmark::State& state) {
    holders();
    quorvel::engines::SocketCounterSource source;
    source.sample();
    std::size_t processes = 0;
    std::size_t connected = 0;
    for (auto _ : state) {
        const auto sample = source.sample();
        processes = processesIn(sample);
        connected = sample.connections.size();
    }
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["connected"] = static_cast<double>(connected);
}
BENCHMARK(BM_SampleTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The first tick, which also finds the owner of every socket in /proc.
void BM_FirstSampleTick(benchmark::State& state) {
    holders();
    std::size_t processes = 0;
    for (auto _ : state) {
        quorvel::engines::SocketCounterSource source;
        processes = processesIn(source.sample());
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_FirstSampleTick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
