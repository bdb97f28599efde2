#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/FilterDataProvider.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/flowfilter/ProviderForwarder.h"
#include "platform/log/Logger.h"
#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/ProcessResolver.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/users/UidOwners.h"

namespace quorvel::test {

/// The application as the daemon's client: what it was told.
class RecordingClient final : public xpc::Connection {
public:
    void setExportedHandler(xpc::CallHandler) override {}
    void setInvalidationHandler(std::function<void()>) override {}
    void setInterruptionHandler(std::function<void()>) override {}
    void resume() override {}
    void invalidate() override {}
    void send(const std::string& call, xpc::Json args, xpc::ReplyHandler, xpc::ErrorHandler) override {
        std::lock_guard lock(mutex_);
        if (call == "didBlockApp") blocked_.push_back(args.value("executablePath", ""));
        if (call == "didHitDataLimit") ++limitsHit_;
    }
    std::optional<std::uint32_t> peerUid() const override { return 0; }

    /// The executables it was told were blocked, in order.
    std::vector<std::string> blockedPaths() const {
        std::lock_guard lock(mutex_);
        return blocked_;
    }
    int limitsHit() const {
        std::lock_guard lock(mutex_);
        return limitsHit_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> blocked_;
    int limitsHit_ = 0;
};

/// The service as the driver reaches it, with a hook a test can hold a flow's judging in (the
/// driver's thread waits meanwhile, as on a busy machine).
class HeldProvider final : public flowfilter::ProviderForwarder {
public:
    /// Called on the driver's thread before each new flow is judged.
    void holdWith(std::function<void(const flowfilter::NewFlow&)> hold) {
        std::lock_guard lock(mutex_);
        hold_ = std::move(hold);
    }
    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override {
        std::function<void(const flowfilter::NewFlow&)> hold;
        {
            std::lock_guard lock(mutex_);
            hold = hold_;
        }
        if (hold) hold(flow);
        return ProviderForwarder::handleNewFlow(flow);
    }

private:
    std::mutex mutex_;
    std::function<void(const flowfilter::NewFlow&)> hold_;
};

/// The filter daemon's pieces as it runs them, without its socket: the NFQUEUE driver, the resolver
/// and the service's verdicts, with socket attribution when given. Made and started in the calling
/// thread's network namespace; stopped when it goes.
class DaemonStack {
public:
    struct NoListener final : xpc::Listener {
        std::optional<std::string> resume() override { return std::nullopt; }
        void invalidate() override {}
    };

    /// `tune` changes the driver's options from the daemon's, `tuneResolver` the resolver's.
    explicit DaemonStack(nfqueue::SocketAttribution* attribution = nullptr, extension::VerdictRules rules = {},
                         const std::function<void(nfqueue::NfqueueOptions&)>& tune = {},
                         const std::function<void(nfqueue::ProcessResolver::Options&)>& tuneResolver = {})
        : attribution_(attribution),
          driver_(forwarder_, optionsWith(attribution, tune, owners_)),
          resolver_(resolverOptionsWith(attribution, tuneResolver)) {
        // Sockets made before the programs were attached are judged by who held them then.
        if (attribution) resolver_.noteEarlierSockets();
        provider_ = extension::FilterDataProvider::create({
            .host = driver_,
            .resolver = resolver_,
            .enforcementQueue = enforcement_,
            .clock = dispatch::SystemClock::shared(),
            .logger = logger_,
            .makeListener = [](xpc::ListenerDelegate&) { return std::make_unique<NoListener>(); },
            .rules = std::move(rules),
        });
        held_.bind(provider_.get());
        forwarder_.bind(&held_);
        startError_ = "not called";
        driver_.start([this](std::optional<std::string> e) { startError_ = std::move(e); });
    }
    ~DaemonStack() {
        driver_.stop(0, nullptr);
        enforcement_.waitUntilIdle(5);
    }
    DaemonStack(const DaemonStack&) = delete;
    DaemonStack& operator=(const DaemonStack&) = delete;

    /// Why it did not start, if it did not.
    const std::optional<std::string>& startError() const { return startError_; }
    nfqueue::NfqueueDriver& driver() { return driver_; }
    nfqueue::ProcessResolver& resolver() { return resolver_; }
    extension::FilterDataProvider& provider() { return *provider_; }
    log::CapturingLogger& logger() { return logger_; }
    /// Holds each new flow's judging in `hold` first.
    void holdJudging(std::function<void(const flowfilter::NewFlow&)> hold) { held_.holdWith(std::move(hold)); }

    /// Who each uid is, as the daemon follows /etc/subuid: for the programs and the driver's turns.
    void setUidOwners(const users::UidOwners& owners) {
        if (attribution_) attribution_->setUidOwners(owners);
        owners_->set(owners);
    }

    /// Pushes `policy` as the application would.
    void push(const FilterPolicy& policy) { provider_->updatePolicy(policy, nullptr); }

private:
    /// The owners the driver's turns follow, changed from the test's thread.
    struct Owners {
        void set(const users::UidOwners& now) {
            std::lock_guard lock(mutex);
            owners = now;
        }
        std::uint32_t of(std::uint32_t uid) {
            std::lock_guard lock(mutex);
            return owners.ownerOf(uid);
        }
        std::mutex mutex;
        users::UidOwners owners;
    };

    static nfqueue::NfqueueOptions optionsWith(nfqueue::SocketAttribution* attribution,
                                               const std::function<void(nfqueue::NfqueueOptions&)>& tune,
                                               const std::shared_ptr<Owners>& owners) {
        nfqueue::NfqueueOptions options;
        options.attribution = attribution;
        options.userOf = [owners](std::uint32_t uid) { return owners->of(uid); };
        if (tune) tune(options);
        return options;
    }

    nfqueue::ProcessResolver::Options resolverOptionsWith(
        nfqueue::SocketAttribution* attribution, const std::function<void(nfqueue::ProcessResolver::Options&)>& tune) {
        nfqueue::ProcessResolver::Options options{.attribution = attribution, .logger = &logger_};
        if (tune) tune(options);
        return options;
    }

    nfqueue::SocketAttribution* attribution_;
    std::shared_ptr<Owners> owners_ = std::make_shared<Owners>();
    flowfilter::ProviderForwarder forwarder_;
    log::CapturingLogger logger_;
    dispatch::SerialQueue enforcement_{"test-enforce"};
    nfqueue::NfqueueDriver driver_;
    nfqueue::ProcessResolver resolver_;
    std::shared_ptr<extension::FilterDataProvider> provider_;
    HeldProvider held_;
    std::optional<std::string> startError_;
};

}  // namespace quorvel::test
