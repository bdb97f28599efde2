#pragma once

#include <memory>
#include <string>
#include <vector>

#include "main/engines/FirewallEngine.h"
#include "shared/FilterIdentifiers.h"
#include "shared/FilterProtocols.h"
#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/FirewallFakes.h"

namespace quorvel::test {

/// A store and a firewall controller on virtual time, with fakes for the system's services and for
/// each connection the controller makes.
class FirewallFixture : public StoreFixture {
protected:
    /// Creates the store (unless a test did) and the controller, and runs what is due.
    engines::FirewallEngine& startEngine() {
        if (!store) start();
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
                    connections.push_back(std::make_shared<FakeServiceConnection>());
                    return connections.back();
                },
            .executablePath = executablePath,
            .quitDeliveryTimeout = 0,
        });
        time.drain();
        return *engine;
    }

    /// A configuration switched on as Quorvel writes it, so the controller finds the filter enabled.
    void configureEnabled() { configuration.stored = sysext::quorvelFilterConfiguration(true); }

    FakeServiceConnection& connection() { return *connections.back(); }

    /// Every policy sent so far, over every connection.
    std::vector<FilterPolicy> policiesSent() const {
        std::vector<FilterPolicy> out;
        for (const auto& c : connections) {
            for (const auto& s : c->callsNamed("updatePolicy")) out.push_back(protocol::decodePolicy(s.args));
        }
        return out;
    }
    int pings() const {
        int count = 0;
        for (const auto& c : connections) count += static_cast<int>(c->callsNamed("ping").size());
        return count;
    }
    /// Answers the last ping as a running service would.
    void answerPing() {
        auto pinged = connection().callsNamed("ping");
        ASSERT_FALSE(pinged.empty());
        pinged.back().reply(xpc::Json(std::string(kQuorvelPingReply)));
        time.drain();
    }

    ManualQueue& sendQueue = time.makeQueue();
    FakeFilterConfigurationStore configuration{main};
    FakeExtensionManager manager;
    RecordingAlerts alerts;
    std::vector<std::shared_ptr<FakeServiceConnection>> connections;
    std::string executablePath = "/opt/Quorvel/bin/quorvel";
    std::shared_ptr<engines::FirewallEngine> engine;
};

}  // namespace quorvel::test
