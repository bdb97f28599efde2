/*
 * Stands in for the network monitor's system sources and its store, so that tests decide when
 * something happens. A test sets the facts, fires a change or session event, drains its queues and
 * then looks at what the recording store collected. Nothing here locks, so the fakes and the
 * queues that use them belong on one thread.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/engines/NetworkStoreAccess.h"
#include "platform/netmon/NetworkFacts.h"

namespace quorvel::engines::test {

/// Interfaces of the machines the tests make up.
inline const netmon::InterfaceFacts kWifi{"wlp2s0", "Wi-Fi", true, false};
inline const netmon::InterfaceFacts kEthernet{"enp3s0", "Ethernet", false, false};
inline const netmon::InterfaceFacts kTun{"tun0", "tun0", false, true};

/// Facts a test sets; counts the reads.
class FakeNetworkFacts final : public netmon::NetworkFactsSource {
public:
    netmon::NetworkFacts facts;
    int reads = 0;
    // Runs inside read() before the facts are copied out, so a test can make something happen
    // while a read is under way.
    std::function<void()> duringRead;
    netmon::NetworkFacts read() override {
        ++reads;
        if (duringRead) duringRead();
        return facts;
    }
};

/// A change or session source the test fires by hand, as the watch thread would.
template <typename... Args>
class FakeSource {
public:
    // A second start replaces the earlier callback.
    void start(std::function<void(Args...)> callback) { callback_ = std::move(callback); }
    void stop() { callback_ = nullptr; }
    bool started() const { return callback_ != nullptr; }
    // Calls back at once on the caller's thread. Before start and after stop it does nothing.
    void fire(Args... args) {
        if (callback_) callback_(args...);
    }

private:
    std::function<void(Args...)> callback_;
};

// The interface's virtual methods are forwarded by hand, since FakeSource is no part of that
// interface and its own methods are not virtual.
struct FakeNetworkChanges final : netmon::NetworkChangeSource, FakeSource<> {
    void start(std::function<void()> changed) override { FakeSource::start(std::move(changed)); }
    void stop() override { FakeSource::stop(); }
};

struct FakeSessionActivity final : netmon::SessionActivitySource, FakeSource<bool> {
    void start(std::function<void(bool)> changed) override { FakeSource::start(std::move(changed)); }
    void stop() override { FakeSource::stop(); }
};

/// Records what the monitor tells the store.
struct RecordingNetworkStore final : NetworkStoreAccess {
    void handleNetworkChange(const std::string& name, const std::string& type, const std::string& key,
                             bool metered) override {
        reports.push_back(NetworkReport{name, type, key, metered});
    }
    bool suspendOnUserSessionSwitch() const override { return suspendSetting; }
    bool isSessionSuspended() const override { return suspended; }
    // The flag is kept as well as the call, so a later isSessionSuspended answers as a real store
    // would.
    void setSessionSuspended(bool value) override {
        suspended = value;
        suspensionCalls.push_back(value);
    }

    std::vector<NetworkReport> reports;
    bool suspendSetting = false;
    bool suspended = false;
    std::vector<bool> suspensionCalls;
};

}  // namespace quorvel::engines::test
