// The filter daemon: judges every new flow by the policy the application pushes over its socket.

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "extension/FilterDaemon.h"
#include "extension/FilterDataProvider.h"
#include "extension/MemoryReturn.h"
#include "extension/TrafficCollection.h"
#include "extension/TrafficTotals.h"
#include "platform/dispatch/EventLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/files/FileSystem.h"
#include "platform/flowfilter/ProviderForwarder.h"
#include "platform/flowfilter/TestFlowDriver.h"
#include "platform/log/Logger.h"
#include "platform/nfqueue/EarlierSockets.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/ProcessResolver.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "platform/users/SubordinateUids.h"
#include "platform/xpc/LoginSessions.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketAccess.h"
#include "platform/xpc/SocketListener.h"

using namespace quorvel;

namespace {

constexpr std::size_t kMaxConfigurationBytes = 64 * 1024;

// The installed layout is <bundle>/libexec/quorvel-filter; anywhere else there is no bundle to
// trust.
std::optional<std::string> bundleFolderOfThisProgram() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.parent_path().filename() != "libexec") return std::nullopt;
    return self.parent_path().parent_path().string();
}

// What the service manager's start and stop reach: with a kernel driver the rules and the queue
// come and go with the filter, so a filter switched off leaves nothing in the packet path.
class DriverLifecycle final : public flowfilter::FlowFilterProvider {
public:
    DriverLifecycle(nfqueue::NfqueueDriver& driver, flowfilter::FlowFilterProvider& provider, log::Logger& logger,
                    bool attributed)
        : driver_(driver), provider_(provider), logger_(logger), attributed_(attributed) {}
    void startFilter(flowfilter::ErrorCompletion done) override {
        driver_.start([this, done = std::move(done)](std::optional<std::string> error) {
            if (!error && attributed_ && !driver_.judgesBySocket()) {
                logger_.error("the kernel refused the rules that judge each packet by its socket (" +
                              driver_.socketRulesProblem() +
                              "): connections are judged by their first packets and then pass on their mark");
            }
            if (done) done(std::move(error));
        });
    }
    void stopFilter(int reason, std::function<void()> done) override { driver_.stop(reason, std::move(done)); }
    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override {
        return provider_.handleNewFlow(flow);
    }
    flowfilter::DataVerdict handleInboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                              std::span<const std::uint8_t> peek) override {
        return provider_.handleInboundData(id, offset, count, peek);
    }
    flowfilter::DataVerdict handleOutboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                               std::span<const std::uint8_t> peek) override {
        return provider_.handleOutboundData(id, offset, count, peek);
    }
    flowfilter::DataVerdict handleInboundDataComplete(flowfilter::FlowId id) override {
        return provider_.handleInboundDataComplete(id);
    }
    flowfilter::DataVerdict handleOutboundDataComplete(flowfilter::FlowId id) override {
        return provider_.handleOutboundDataComplete(id);
    }
    void handleDataLimitReached() override { provider_.handleDataLimitReached(); }

private:
    nfqueue::NfqueueDriver& driver_;
    flowfilter::FlowFilterProvider& provider_;
    log::Logger& logger_;
    bool attributed_;
};

}  // namespace

int main(int argc, char** argv) {
    auto parsed = extension::parseDaemonOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "quorvel-filter: %s\n%s", error->c_str(), extension::kDaemonUsage);
        return 2;
    }
    const auto options = std::get<extension::DaemonOptions>(parsed);

    // Signals arrive as events on the main loop.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::perror("quorvel-filter: signalfd");
        return 1;
    }

    // Large blocks (packet buffers, a reading of the traffic counters, the tables of a busy
    // moment) are mapped on their own and unmapped when freed, whatever the allocator saw before,
    // so a burst of them leaves nothing held in its heaps.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    log::StderrLogger logger("FilterDataProvider");
    dispatch::EventLoop loop;
    dispatch::SerialQueue enforcement("com.tarnwyk.quorvel.flowenforce");
    // The driver and the provider call each other; the driver reaches the provider through this
    // forwarder, which is bound once the provider exists.
    flowfilter::ProviderForwarder forwarder;
    // Outlives the driver and the resolver, which use it.
    std::unique_ptr<nfqueue::SocketAttribution> attribution;
    std::unique_ptr<nfqueue::SocketTraffic> socketTraffic;
    std::unique_ptr<extension::ProcTrafficProcesses> trafficProcesses;
    std::unique_ptr<extension::TrafficTotals> traffic;
    std::unique_ptr<flowfilter::FlowFilterHost> driver;
    // Once a second, on the traffic collection's thread when there is one, else on the loop.
    extension::MemoryReturn memory;
    std::function<void()> returnMemory;
    std::unique_ptr<extension::TrafficCollection> trafficCollection;
    std::unique_ptr<flowfilter::SourceResolver> resolver;
    // A user is every uid they control: what one user may hold counts their subordinate uids'.
    users::SubordinateUids subordinates;
    subordinates.refresh();
    const auto userOf = [&subordinates](std::uint32_t uid) { return subordinates.ownerOf(uid); };
    std::unique_ptr<dispatch::Timer> subordinatesTimer;
    // Reads which sockets are older than the daemon, and who holds them, while it starts.
    std::unique_ptr<nfqueue::EarlierSockets::Iterator> iterator;
    std::optional<dispatch::SerialQueue> earlier;
    if (options.kernelDriver) {
        nfqueue::NfqueueOptions driverOptions;
        driverOptions.rules.queueNumber = options.queueNumber;
        driverOptions.rules.markMask = options.markMask;
        driverOptions.rules.allowMark = options.markMask & (~options.markMask + 1);  // its lowest bit
        // Who sent on each socket, for every process on the machine: the root of the cgroup tree.
        std::string why = "switched off";
        std::optional<std::string> cgroup = options.attributionCgroup;
        if (cgroup && cgroup->empty()) {
            cgroup = nfqueue::SocketAttribution::cgroupRoot();
            if (!cgroup) why = "no cgroup v2 hierarchy";
        }
        // Which sockets are older than the programs, and who holds them, is read as soon as they
        // are attached, on a thread of its own: the program that reads them loads while they do, and
        // the filter starts meanwhile; a packet that needs them waits for them.
        if (cgroup) {
            earlier.emplace("com.tarnwyk.quorvel.earlier");
            earlier->async([&iterator] { iterator = nfqueue::EarlierSockets::Iterator::load(nullptr); });
        }
        if (cgroup) attribution = nfqueue::SocketAttribution::attach(*cgroup, &why);
        if (attribution) {
            logger.info("each packet is judged by the socket that sent it, through BPF programs on cgroup " + *cgroup +
                        "; sockets older than the daemon by the processes that held them at its start and since");
        } else {
            logger.info("flows are attributed by the /proc scan alone: " + why);
        }
        auto processes = std::make_unique<nfqueue::ProcessResolver>(
            nfqueue::ProcessResolver::Options{.attribution = attribution.get(), .logger = &logger});
        if (attribution) {
            processes->awaitEarlierSockets();
            earlier->async([&iterator, &noting = *processes] { noting.noteEarlierSockets(iterator.get()); });
        }
        // The traffic of the same processes, counted for the applications.
        std::string countingWhy = why;
        if (cgroup) socketTraffic = nfqueue::SocketTraffic::attach(*cgroup, &countingWhy);
        if (socketTraffic) {
            trafficProcesses = std::make_unique<extension::ProcTrafficProcesses>(
                [&attribution](std::uint64_t device, std::uint64_t inode) -> std::optional<std::string> {
                    if (!attribution) return std::nullopt;
                    return attribution->recordedPath({.exeDevice = device, .exeInode = inode});
                });
            traffic = std::make_unique<extension::TrafficTotals>(*socketTraffic, *trafficProcesses,
                                                                 dispatch::SystemClock::shared());
            logger.info("traffic is counted per socket by BPF programs on cgroup " + *cgroup);
        } else {
            logger.info("traffic is not counted by the filter, the applications count it themselves: " + countingWhy);
        }
        driverOptions.attribution = attribution.get();
        driverOptions.userOf = userOf;
        const auto tellOwners = [&attribution, &socketTraffic](const users::UidOwners& owners) {
            if (attribution) attribution->setUidOwners(owners);
            if (socketTraffic) socketTraffic->setUidOwners(owners);
        };
        tellOwners(*subordinates.current());
        // Followed as users are added and removed.
        subordinatesTimer = std::make_unique<dispatch::Timer>(loop, 2.0, 2.0, [&subordinates, &logger, tellOwners] {
            if (const auto changed = subordinates.refresh()) {
                tellOwners(*changed);
                logger.info("subordinate uids changed: " + std::to_string(changed->ranges().size()) + " ranges");
            }
        });
        driver = std::make_unique<nfqueue::NfqueueDriver>(forwarder, driverOptions);
        returnMemory = [&memory, &judged = static_cast<const nfqueue::NfqueueDriver&>(*driver)] {
            memory.tick(judged.packetCount());
        };
        if (traffic) trafficCollection = std::make_unique<extension::TrafficCollection>(*traffic, returnMemory);
        resolver = std::move(processes);
    } else {
        driver = std::make_unique<flowfilter::TestFlowDriver>();
        resolver = std::make_unique<flowfilter::ScriptedSourceResolver>();
    }

    // Only root and the users at the machine may drive the filter, and only they may open its
    // socket; the socket's access follows their logins.
    auto sessions = std::make_shared<xpc::SystemLoginSessions>();
    xpc::ListenerOptions listenerOptions;
    listenerOptions.socketPath = options.socketPath;
    listenerOptions.userOf = userOf;
    listenerOptions.peerCheck = xpc::applicationPeerCheck({options.applicationPath, {0}, xpc::localUserRule(sessions)});
    if (sessions->available()) {
        listenerOptions.grantAccess = [sessions](const std::string& path) {
            return xpc::restrictSocketTo(path, sessions->activeLocalUsers());
        };
        // The watch ends with `sessions` (its monitor unwatches), so the callback holds no share of
        // it: a share would have the loop own `sessions` and free it from within its own teardown.
        const auto watchError = sessions->watch(loop, [&logger, watched = sessions.get(), path = options.socketPath] {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
            if (auto error = xpc::restrictSocketTo(path, watched->activeLocalUsers())) {
                logger.error("Quorvel cannot update who may use the filter socket: " + *error);
            }
        });
        if (watchError) logger.error("Quorvel cannot follow logins, socket access stays as at start: " + *watchError);
    } else {
        logger.info("Quorvel found no logind: any local user may connect to the filter socket, and the application "
                    "executable run by any user is accepted");
    }
    auto provider = extension::FilterDataProvider::create({
        .host = *driver,
        .resolver = *resolver,
        .enforcementQueue = enforcement,
        .clock = dispatch::SystemClock::shared(),
        .logger = logger,
        .makeListener = xpc::SocketListener::factory(loop, listenerOptions, logger),
        .rules = extension::VerdictRules{bundleFolderOfThisProgram()},
        .traffic = traffic.get(),
    });

    forwarder.bind(provider.get());
    std::optional<DriverLifecycle> lifecycle;
    if (options.kernelDriver) {
        lifecycle.emplace(static_cast<nfqueue::NfqueueDriver&>(*driver), *provider, logger, attribution != nullptr);
    }
    flowfilter::FlowFilterProvider& filter = lifecycle ? static_cast<flowfilter::FlowFilterProvider&>(*lifecycle)
                                                       : *provider;

    int exitCode = 0;
    const auto& files = files::RealFileSystem::shared();
    extension::FilterDaemon daemon(
        filter, logger,
        [&]() -> std::optional<std::string> {
            if (!files.exists(options.configurationPath)) return std::nullopt;
            auto text = files.readFile(options.configurationPath, kMaxConfigurationBytes);
            return text ? text : std::optional<std::string>("");
        },
        [&](int code) {
            exitCode = code;
            loop.stop();
        });

    loop.watch(signalFd, POLLIN, [&](short) {
        signalfd_siginfo info;
        while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) daemon.reload();
            else daemon.terminate();
        }
    });
    std::unique_ptr<dispatch::Timer> memoryTimer;
    if (returnMemory && !trafficCollection) memoryTimer = std::make_unique<dispatch::Timer>(loop, 1.0, 1.0, returnMemory);
    loop.async([&] { daemon.reload(); });
    loop.run();
    if (memoryTimer) memoryTimer->cancel();
    if (subordinatesTimer) subordinatesTimer->cancel();
    trafficCollection.reset();
    // The queue is closed once the filter has stopped, so nothing adds re-judging any more; what is
    // queued still reaches the driver, which must outlive it.
    enforcement.waitUntilIdle(5.0);
    ::close(signalFd);
    return exitCode;
}
