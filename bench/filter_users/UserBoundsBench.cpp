// Another user's connections while one user floods the filter, from their own uid, over many of
// their subordinate uids, or with TCP sockets they close at once; and one user's burst of 2,000
// connections on a quiet machine, with the filter on and off. The filter as the daemon runs it, in
// network namespaces of the benchmark's own, to a host outside on a link.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nfqueue/SocketAttribution.h"
#include "platform/users/UidOwners.h"
#include "tests/extension/DaemonStack.h"
#include "tests/extension/OutsideHost.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/PeerProcess.h"
#include "tests/platform/nfqueue/QueueCounts.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/support/TempFolder.h"

namespace quorvel::extension::bench {
namespace {

using test::OutsideHost;

constexpr uid_t kUserA = 61100;  // connects
constexpr uid_t kUserB = 65534;  // floods
constexpr std::uint32_t kFirstSubordinate = 200000;

bool smokeRun() { return std::getenv("QUORVEL_BENCH_SMOKE") != nullptr; }

/// The words of a line "word NUMBER word NUMBER ...", by word.
std::map<std::string, double> figures(const std::string& line) {
    std::map<std::string, double> out;
    std::istringstream words(line);
    std::string word;
    double value = 0;
    while (words >> word >> value) out[word] = value;
    return out;
}

/// A namespace with the filter on a cgroup of its own, a host outside, and the users' programs.
class Setting {
public:
    /// None when the machine cannot, with the reason.
    std::optional<std::string> make(bool filtering) {
        if (auto problem = space_.enter()) return "no private network namespace: " + *problem;
        if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) return *problem;
        if (auto problem = cgroup_.create()) return *problem;
        if (auto problem = outside_.create()) return *problem;
        std::string problem;
        attribution_ = nfqueue::SocketAttribution::attach(cgroup_.path(), &problem);
        if (!attribution_) return "no BPF socket attribution: " + problem;
        a_ = install("program-a");
        b_ = install("program-b");
        std::ofstream(folder_ / "subuid") << kUserB << ":" << kFirstSubordinate << ":65536\n";
        // The driver's thread at the service's priority.
        daemon_ = std::make_unique<test::DaemonStack>(
            attribution_.get(), VerdictRules{}, [](nfqueue::NfqueueOptions& options) { options.nice = -10; });
        if (daemon_->startError()) return *daemon_->startError();
        daemon_->setUidOwners(users::UidOwners({{kFirstSubordinate, kFirstSubordinate + 65535, kUserB}}));
        FilterPolicy policy;
        policy.enabled = filtering;
        policy.allowedPaths = {a_};
        daemon_->push(policy);
        return std::nullopt;
    }

    /// A socket of the outside host on a port of its own, listening or for datagrams.
    int listenOutside(int type, int& port) {
        int fd = -1;
        outside_.inside([&] {
            fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in there{};
            there.sin_family = AF_INET;
            ::inet_pton(AF_INET, OutsideHost::kThere4, &there.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&there), sizeof there);
            socklen_t length = sizeof there;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&there), &length);
            port = ntohs(there.sin_port);
            if (type == SOCK_STREAM) ::listen(fd, 4096);
        });
        return fd;
    }

    std::unique_ptr<nfqueue::test::Peer> asA(const std::vector<std::string>& args) {
        return std::make_unique<nfqueue::test::Peer>(a_, args, cgroup_.procs(), kUserA);
    }
    std::unique_ptr<nfqueue::test::Peer> asB(const std::vector<std::string>& args) {
        return std::make_unique<nfqueue::test::Peer>(b_, args, cgroup_.procs(), kUserB);
    }
    /// B's program as `users` of B's subordinate uids.
    std::unique_ptr<nfqueue::test::Peer> asBsSubordinates(int users, const std::vector<std::string>& command) {
        std::vector<std::string> args = {"as-subuids", folder_ / "subuid", std::to_string(kUserB),
                                         std::to_string(kFirstSubordinate), std::to_string(users)};
        args.insert(args.end(), command.begin(), command.end());
        return std::make_unique<nfqueue::test::Peer>(b_, args, cgroup_.procs());
    }

private:
    std::string install(const std::string& name) {
        const std::string path = folder_ / name;
        std::filesystem::copy_file(QUORVEL_HOSTILE_PEER, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path;
    }

    nfqueue::test::ScopedNetworkNamespace space_;
    nfqueue::test::TestCgroup cgroup_;
    OutsideHost outside_;
    test::TempFolder folder_;
    std::string a_, b_;
    std::unique_ptr<nfqueue::SocketAttribution> attribution_;
    std::unique_ptr<test::DaemonStack> daemon_;
};

enum Flood { quiet, ownUid, subordinates64, subordinates256, tcpClose };

// A's 50 connections, 50 ms apart, to the outside host while B floods (arguments: the Flood, and
// filtering on or off: off, A's connections cost only what the flood's processes take of the
// machine).
void BM_AnotherUsersConnects(benchmark::State& state) {
    const auto flood = static_cast<Flood>(state.range(0));
    const bool filtering = state.range(1) != 0;
    if ((flood == subordinates64 || flood == subordinates256) && !std::filesystem::exists("/usr/bin/newuidmap")) {
        state.SkipWithError("newuidmap (Debian's uidmap) is not installed");
        return;
    }
    Setting setting;
    if (auto problem = setting.make(filtering)) {
        state.SkipWithError(problem->c_str());
        return;
    }
    int tcpPort = 0, udpPort = 0;
    const int listener = setting.listenOutside(SOCK_STREAM, tcpPort);
    const int sink = setting.listenOutside(SOCK_DGRAM, udpPort);
    const std::string connects = smokeRun() ? "5" : "50";
    const std::string millis = smokeRun() ? "600" : "4000";
    const std::string there = OutsideHost::kThere4;
    std::map<std::string, double> said;
    for (auto _ : state) {
        std::vector<std::unique_ptr<nfqueue::test::Peer>> flooders;
        switch (flood) {
            case quiet: break;
            case ownUid:
                for (int i = 0; i < 2; ++i) flooders.push_back(setting.asB({"flood", "udp-close", there, std::to_string(udpPort), millis}));
                break;
            case subordinates64:
            case subordinates256:
                // A smoke run only shows the row still works.
                flooders.push_back(setting.asBsSubordinates(smokeRun() ? 4 : flood == subordinates64 ? 64 : 256,
                                                            {"flood", "udp-close", there, std::to_string(udpPort), millis}));
                if (flooders.back()->line(10000) != "mapped") {
                    state.SkipWithError("B cannot run as its subordinate uids");
                    return;
                }
                break;
            case tcpClose:
                for (int i = 0; i < 2; ++i) flooders.push_back(setting.asB({"flood", "tcp-close", there, std::to_string(tcpPort), millis}));
                break;
        }
        said = figures(setting.asA({"connect-times", there, std::to_string(tcpPort), connects})->line(60000));
        for (auto& f : flooders) f->line(60000);
    }
    ::close(listener);
    ::close(sink);
    state.counters["connect_median_ms"] = said["median_us"] / 1000.0;
    state.counters["connect_p99_ms"] = said["p99_us"] / 1000.0;
    state.counters["failed_connects"] = said["failed"];
    state.counters["queue_drops"] = static_cast<double>(nfqueue::test::queueCounts(nfqueue::RuleConfig{}.queueNumber).dropped);
}
BENCHMARK(BM_AnotherUsersConnects)
    ->ArgNames({"flood", "filtering"})
    ->Args({quiet, 1})
    ->Args({ownUid, 1})
    ->Args({subordinates64, 1})
    ->Args({subordinates256, 1})
    ->Args({tcpClose, 1})
    ->Args({subordinates64, 0})
    ->Args({subordinates256, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One user's 2,000 connections at once to the outside host, alone on the machine (argument:
// filtering on).
void BM_ABurstAlone(benchmark::State& state) {
    Setting setting;
    if (auto problem = setting.make(state.range(0) != 0)) {
        state.SkipWithError(problem->c_str());
        return;
    }
    int port = 0;
    const int listener = setting.listenOutside(SOCK_STREAM, port);
    const std::string count = smokeRun() ? "100" : "2000";
    std::map<std::string, double> said;
    for (auto _ : state) {
        auto burst = setting.asA({"burst", OutsideHost::kThere4, std::to_string(port), count});
        burst->line(10000);  // "connecting N"
        said = figures(burst->line(60000));
    }
    ::close(listener);
    state.counters["connected"] = said["connected"];
    state.counters["retransmitted_syns"] = said["retransmits"];
    state.counters["connect_p99_ms"] = said["p99"];
}
BENCHMARK(BM_ABurstAlone)->ArgName("filtering")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::extension::bench
