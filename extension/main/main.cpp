// The filter daemon: judges every new flow by the policy the application pushes over its socket.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "extension/FilterDaemon.h"
#include "extension/FilterDataProvider.h"
#include "platform/dispatch/EventLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/files/FileSystem.h"
#include "platform/flowfilter/ProviderForwarder.h"
#include "platform/flowfilter/TestFlowDriver.h"
#include "platform/log/Logger.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/ProcessResolver.h"
#include "platform/xpc/PeerCheck.h"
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

    log::StderrLogger logger("FilterDataProvider");
    dispatch::EventLoop loop;
    dispatch::SerialQueue enforcement("com.tarnwyk.quorvel.flowenforce");
    // The driver and the provider call each other; the driver reaches the provider through this
    // forwarder, which is bound once the provider exists.
    flowfilter::ProviderForwarder forwarder;
    std::unique_ptr<flowfilter::FlowFilterHost> driver;
    std::unique_ptr<flowfilter::SourceResolver> resolver;
    if (options.kernelDriver) {
        nfqueue::NfqueueOptions driverOptions;
        driverOptions.rules.queueNumber = options.queueNumber;
        driverOptions.rules.markMask = options.markMask;
        driverOptions.rules.allowMark = options.markMask & (~options.markMask + 1);  // its lowest bit
        driver = std::make_unique<nfqueue::NfqueueDriver>(forwarder, driverOptions);
        resolver = std::make_unique<nfqueue::ProcessResolver>();
    } else {
        driver = std::make_unique<flowfilter::TestFlowDriver>();
        resolver = std::make_unique<flowfilter::ScriptedSourceResolver>();
    }

    xpc::ListenerOptions listenerOptions;
    listenerOptions.socketPath = options.socketPath;
    listenerOptions.peerCheck = xpc::applicationPeerCheck({options.applicationPath, {0}, {}});
    auto provider = extension::FilterDataProvider::create({
        .host = *driver,
        .resolver = *resolver,
        .enforcementQueue = enforcement,
        .clock = dispatch::SystemClock::shared(),
        .logger = logger,
        .makeListener = xpc::SocketListener::factory(loop, listenerOptions, logger),
        .rules = extension::VerdictRules{bundleFolderOfThisProgram()},
    });

    forwarder.bind(provider.get());

    int exitCode = 0;
    const auto& files = files::RealFileSystem::shared();
    extension::FilterDaemon daemon(
        *provider, logger,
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
    loop.async([&] { daemon.reload(); });
    loop.run();
    ::close(signalFd);
    return exitCode;
}
