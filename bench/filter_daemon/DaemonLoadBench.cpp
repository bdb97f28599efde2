// The filter daemon program as installed, under a steady rate of new connections: its memory at
// idle, at the peak and after the load ended, its processor time idle and under load, the peak
// number of traffic counters it holds in the kernel, and the connections' set-up latency, also in
// each second of the load apart (a periodic pass that held up the verdicts shows as a slow second).
// Runs in a network namespace with the attribution on a cgroup of the benchmark's own; the policy
// is pushed by the benchmark, which the daemon takes for the application. The program is the one
// built here, or the one QUORVEL_FILTER_UNDER_TEST names (to compare with an earlier build).
#include <benchmark/benchmark.h>
#include <bpf/bpf.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/filter_daemon/DaemonUnderTest.h"
#include "bench/nfqueue/AttributedFilter.h"
#include "bench/nfqueue/BenchSupport.h"
#include "platform/xpc/FilterProxies.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/SocketConnection.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::nfqueue::bench {
namespace {

/// The daemon's traffic counter map, found among the maps its open files name.
int trafficMapOf(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream info(entry.path());
        std::string line;
        while (std::getline(info, line)) {
            if (!line.starts_with("map_id:")) continue;
            const int fd = bpf_map_get_fd_by_id(static_cast<std::uint32_t>(std::stoul(line.substr(7))));
            if (fd < 0) continue;
            bpf_map_info map{};
            std::uint32_t length = sizeof map;
            if (bpf_obj_get_info_by_fd(fd, &map, &length) == 0 && std::string(map.name) == "traffic") return fd;
            ::close(fd);
        }
    }
    return -1;
}

std::size_t entriesOf(int map) {
    if (map < 0) return 0;
    std::size_t count = 0;
    std::uint64_t key = 0, next = 0;
    const std::uint64_t* previous = nullptr;
    while (bpf_map_get_next_key(map, previous, &next) == 0) {
        ++count;
        key = next;
        previous = &key;
    }
    return count;
}

/// The daemon, started and given a policy that allows this program; stopped at the end.
class RunningDaemon {
public:
    std::optional<std::string> start(const std::string& cgroup) {
        std::string folder = (std::filesystem::temp_directory_path() / "quorvel-daemon-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return "no temporary folder";
        folder_ = folder;
        std::ofstream(folder_ + "/filter.json") << kEnabled;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        program_.emplace(std::vector<std::string>{"--socket", folder_ + "/filter.sock", "--config", folder_ + "/filter.json",
                                                  "--app", self, "--queue", "7311", "--attribution", cgroup});
        if (!program_->readUntil("FilterDataProvider active")) return "the daemon did not start: " + program_->output();
        // Its journal is read to the end, so it never waits on a full pipe.
        drain_ = std::thread([this] { program_->readUntil(std::string(1, '\0')); });
        connection_ = xpc::SocketConnection::client(thread_.loop(), folder_ + "/filter.sock", xpc::serverUidCheck(0));
        connection_->setExportedHandler(xpc::exportClient(std::weak_ptr<QuorvelFilterClientXPCProtocol>()));
        connection_->resume();
        xpc::FilterServiceProxy service(connection_, [](const std::string&) {});
        FilterPolicy policy;
        policy.enabled = true;
        policy.allowedPaths = {self};
        std::promise<bool> pushed;
        service.updatePolicy(policy, [&](bool ok) { pushed.set_value(ok); });
        auto answer = pushed.get_future();
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !answer.get()) {
            return "the daemon took no policy";
        }
        return std::nullopt;
    }
    ~RunningDaemon() {
        if (connection_) connection_->invalidate();
        if (program_) {
            program_->signal(SIGTERM);
            program_->wait();
        }
        if (drain_.joinable()) drain_.join();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    pid_t pid() const { return program_->pid(); }

private:
    std::string folder_;
    std::optional<quorvel::test::FilterProgram> program_;
    std::thread drain_;
    xpc::IoThread thread_{"bench-app"};
    std::shared_ptr<xpc::SocketConnection> connection_;
};

/// Samples the daemon every 100 ms while it lives: the highest memory and map entries seen.
class Sampler {
public:
    Sampler(pid_t pid, int map) : pid_(pid), map_(map), thread_([this] { run(); }) {}
    ~Sampler() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    double peakRss() {
        std::lock_guard lock(mutex_);
        return peakRss_;
    }
    std::size_t peakEntries() {
        std::lock_guard lock(mutex_);
        return peakEntries_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            const double rss = usageOf(pid_).rssMegabytes;
            const std::size_t entries = entriesOf(map_);
            lock.lock();
            peakRss_ = std::max(peakRss_, rss);
            peakEntries_ = std::max(peakEntries_, entries);
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
        }
    }
    pid_t pid_;
    int map_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    double peakRss_ = 0;
    std::size_t peakEntries_ = 0;
    std::thread thread_;
};

/// What a run under load saw of the daemon.
struct Outcome {
    std::vector<double> results;  // what the load returned
    Usage idleStart, idleEnd, loadStart, loadEnd, after;
    double idleSeconds = 0, wall = 0, peakRss = 0;
    std::size_t peakEntries = 0, entriesAfter = 0;
};

/// Starts the daemon, lets it idle, runs `load` (given the port of a loopback server) in a child in
/// the cgroup and watches the daemon until 10 s after the load ended. False when skipped.
bool runUnderLoad(benchmark::State& state, const std::function<std::vector<double>(int port)>& load, Outcome& out) {
    test::ScopedNetworkNamespace space;
    test::TestCgroup cgroup;
    if (!prepare(state, space)) return false;
    if (auto problem = cgroup.create()) {
        state.SetLabel("skipped: " + *problem);
        for (auto _ : state) {
        }
        return false;
    }
    out.idleSeconds = workload(5.0, 0.5);
    const double afterSeconds = workload(10.0, 0.5);
    for (auto _ : state) {
        RunningDaemon daemon;
        if (auto problem = daemon.start(cgroup.path())) {
            state.SkipWithError(problem->c_str());
            return false;
        }
        const int map = trafficMapOf(daemon.pid());
        Acceptor acceptor(cgroup.procs());
        out.idleStart = usageOf(daemon.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(out.idleSeconds));
        out.idleEnd = usageOf(daemon.pid());
        {
            Sampler sampler(daemon.pid(), map);
            out.loadStart = usageOf(daemon.pid());
            const auto t0 = SteadyClock::now();
            out.results = inChild(cgroup.procs(), 5, [&] { return load(acceptor.port()); });
            out.wall = seconds(t0, SteadyClock::now());
            out.loadEnd = usageOf(daemon.pid());
            std::this_thread::sleep_for(std::chrono::duration<double>(afterSeconds));
            out.after = usageOf(daemon.pid());
            out.peakRss = sampler.peakRss();
            out.peakEntries = sampler.peakEntries();
        }
        out.entriesAfter = entriesOf(map);
        if (map >= 0) ::close(map);
    }
    state.counters["idle_rss_mb"] = out.idleEnd.rssMegabytes;
    state.counters["peak_rss_mb"] = out.peakRss;
    state.counters["rss_10s_after_mb"] = out.after.rssMegabytes;
    state.counters["idle_cpu_percent"] = 100.0 * (out.idleEnd.cpuSeconds - out.idleStart.cpuSeconds) / out.idleSeconds;
    state.counters["load_cpu_percent"] = 100.0 * (out.loadEnd.cpuSeconds - out.loadStart.cpuSeconds) / out.wall;
    state.counters["map_peak_entries"] = static_cast<double>(out.peakEntries);
    state.counters["map_entries_after"] = static_cast<double>(out.entriesAfter);
    return true;
}

void BM_DaemonUnderLoad(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const double loadSeconds = workload(static_cast<double>(state.range(1)), 0.2);
    Outcome outcome;
    if (!runUnderLoad(state, [&](int port) { return pacedConnects(port, rate, loadSeconds); }, outcome)) return;
    std::vector<double>& latencies = outcome.results;
    // Each second of the load on its own: its connections' p99.
    std::vector<double> secondP99;
    for (std::size_t from = 0; from < latencies.size(); from += static_cast<std::size_t>(rate)) {
        const auto to = std::min(latencies.size(), from + static_cast<std::size_t>(rate));
        std::vector<double> second(latencies.begin() + static_cast<std::ptrdiff_t>(from),
                                   latencies.begin() + static_cast<std::ptrdiff_t>(to));
        std::erase(second, -1.0);
        if (!second.empty()) secondP99.push_back(percentile(second, 0.99));
    }
    const auto failed = std::count(latencies.begin(), latencies.end(), -1.0);
    std::erase(latencies, -1.0);
    state.counters["achieved_per_s"] = static_cast<double>(latencies.size()) / outcome.wall;
    state.counters["failed_connects"] = static_cast<double>(failed);
    state.counters["connect_median_us"] = percentile(latencies, 0.5);
    state.counters["connect_p99_us"] = percentile(latencies, 0.99);
    state.counters["second_p99_median_us"] = percentile(secondP99, 0.5);
    state.counters["second_p99_worst_us"] = percentile(secondP99, 1.0);
}
// Arguments: new connections per second, seconds of load.
BENCHMARK(BM_DaemonUnderLoad)
    ->Args({1000, 12})
    ->Args({4000, 12})
    ->Args({14000, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/// One unprivileged user's flood: a new datagram socket for each datagram, for `seconds`.
std::vector<double> socketFlood(int port, double seconds) {
    constexpr uid_t kFlooder = 64010;
    if (::setresuid(kFlooder, kFlooder, kFlooder) != 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    double sockets = 0;
    while (SteadyClock::now() < end) {
        for (int i = 0; i < 256; ++i, ++sockets) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ::sendto(fd, "f", 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ::close(fd);
        }
    }
    return {sockets};
}

void BM_DaemonAfterFlood(benchmark::State& state) {
    const double floodSeconds = workload(static_cast<double>(state.range(0)), 0.2);
    Outcome outcome;
    if (!runUnderLoad(state, [&](int port) { return socketFlood(port, floodSeconds); }, outcome)) return;
    state.counters["flood_sockets"] = outcome.results.empty() ? 0 : outcome.results.front();
}
// Argument: seconds of flood.
BENCHMARK(BM_DaemonAfterFlood)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::nfqueue::bench
