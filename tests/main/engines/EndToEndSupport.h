#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "extension/FilterDaemon.h"
#include "extension/FilterDataProvider.h"
#include "main/core/QuorvelStore.h"
#include "main/engines/FirewallEngine.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Logger.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"
#include "platform/xpc/SocketListener.h"
#include "platform/flowfilter/ProviderForwarder.h"
#include "tests/main/engines/FirewallFakes.h"
#include "tests/support/PumpedQueue.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// The filter daemon's service in this process, on threads of its own, listening on a real socket
/// and judging flows from `host` (the test driver, or the kernel's queue).
class EndToEndDaemon {
public:
    using HostFactory = std::function<std::unique_ptr<flowfilter::FlowFilterHost>(flowfilter::FlowFilterProvider&)>;

    EndToEndDaemon(const std::string& socketPath, flowfilter::SourceResolver& resolver, const HostFactory& makeHost,
                   log::Logger& logger) {
        xpc::ListenerOptions options;
        options.socketPath = socketPath;
        // The real peer check where the build folder allows it: this test program plays the
        // application.
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::vector<uid_t> trusted{0, ::geteuid()};
        if (!xpc::checkProtectedPath(self, trusted)) options.peerCheck = xpc::applicationPeerCheck({self, trusted, {}});
        host = makeHost(forwarder);
        provider = extension::FilterDataProvider::create({
            .host = *host,
            .resolver = resolver,
            .enforcementQueue = enforcement,
            .clock = dispatch::SystemClock::shared(),
            .logger = logger,
            .makeListener = xpc::SocketListener::factory(io.loop(), options, logger),
            .rules = extension::VerdictRules{"/opt/Quorvel"},
        });
        forwarder.bind(provider.get());
        provider->startFilter([this](std::optional<std::string> e) { startError = std::move(e); });
    }
    ~EndToEndDaemon() {
        provider->stopFilter(extension::stopReason::userInitiated, nullptr);
        // As the daemon does on stop: the driver lets go of the kernel's queue, so no late packet
        // (a closing connection's FIN) is judged on its thread while the daemon comes apart.
        host->applySettings({.catchAllFilterData = false}, nullptr);
        io.loop().waitUntilIdle(5);
        enforcement.waitUntilIdle(5);
    }

    bool allows(const std::string& path) const {
        const auto paths = provider->policy().snapshot().allowedPaths;
        return paths && paths->contains(path);
    }

    std::optional<std::string> startError = "not started";
    flowfilter::ProviderForwarder forwarder;
    // The provider outlives the driver that calls it through the forwarder, and the threads go
    // before both, which their work still uses.
    std::shared_ptr<extension::FilterDataProvider> provider;
    std::unique_ptr<flowfilter::FlowFilterHost> host;
    xpc::IoThread io{"test-daemon"};
    dispatch::SerialQueue enforcement{"test-enforce"};
};

/// The application's side: a store with filtering on and one profile, and the firewall controller
/// connected to the daemon's socket. The main queue runs on the test's thread while it pumps.
class EndToEndApplication {
public:
    EndToEndApplication(const std::string& stateFolder, const std::string& socketPath) : socketPath_(socketPath) {
        store = std::make_unique<QuorvelStore>(StoreEnvironment{
            .main = main,
            .saveQueue = saveQueue,
            .calendar = calendar,
            .notificationCenter = center,
            .fileSystem = files::RealFileSystem::shared(),
            .fileWriter = files::RealFileWriter::shared(),
            .stateFolder = stateFolder,
            .resourceFolder = std::nullopt,
            .seedPaths = {},
        });
        TrafficProfile work;
        work.id = Uuid::random();
        work.name = "Work";
        store->profiles.push_back(work);
        store->activeProfileID = work.id;
        store->isFilteringEnabled = true;
        center.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { ++stateChanges; });
    }
    ~EndToEndApplication() {
        engine.reset();
        appIo.loop().waitUntilIdle(5);
        sendQueue.waitUntilIdle(5);
    }

    void list(const std::string& path, bool allowed) {
        store->apps[path] = AppEntry{.id = path, .name = std::filesystem::path(path).filename(), .path = path};
        if (allowed) store->profiles.back().allowedAppIDs.insert(path);
    }

    /// Starts the controller with the filter found enabled; true once the daemon answered its ping
    /// and holds the first policy.
    bool connect(const std::function<bool()>& daemonHasPolicy) {
        configuration.stored = sysext::quorvelFilterConfiguration(true);
        engine = engines::FirewallEngine::create({
            .main = main,
            .queue = sendQueue,
            .store = *store,
            .notificationCenter = center,
            .filterConfiguration = configuration,
            .extensionManager = manager,
            .alerts = alerts,
            .makeConnection =
                [this] {
                    return xpc::SocketConnection::client(appIo.loop(), socketPath_, xpc::serverUidCheck(::geteuid()));
                },
            .executablePath = "/opt/Quorvel/bin/quorvel",
        });
        store->setFirewall(engine.get());
        // The check and then the service's answer to the liveness ping each announce a change.
        return main.pumpUntil([&] { return stateChanges >= 2 && daemonHasPolicy(); }) &&
               engine->status() == engines::FirewallEnforcementStatus::activeHelperDaemon();
    }

    /// The sampler's once-a-second call, sped up.
    void tick() { engine->syncState({}, {}, false); }

    PumpedQueue main;
    dispatch::SerialQueue saveQueue{"test-save"};
    dispatch::SerialQueue sendQueue{"com.tarnwyk.quorvel.nefirewall"};
    xpc::IoThread appIo{"test-app"};
    LocalCalendar calendar{1};
    NotificationCenter center;
    FakeFilterConfigurationStore configuration{main};
    FakeExtensionManager manager;
    RecordingAlerts alerts;
    std::unique_ptr<QuorvelStore> store;
    std::shared_ptr<engines::FirewallEngine> engine;
    int stateChanges = 0;

private:
    std::string socketPath_;
};

}  // namespace quorvel::test
