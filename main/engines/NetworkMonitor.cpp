/*
 * Keeps the store informed of the current network and of whether the user's session is active.
 * Change events, a repeating timer and direct calls all lead to State::refresh, which reads the
 * facts on the work queue and delivers the report on the main queue. The state sits behind a
 * shared pointer, so late callbacks can find out that the monitor is gone. Stopping ends the
 * change events and the timer, while the session watch lasts until destruction.
 */
#include "main/engines/NetworkMonitor.h"

#include <atomic>

namespace quorvel::engines {

namespace {

constexpr dispatch::Seconds kRefreshInterval = 10.0;

}  // namespace

struct NetworkMonitor::State {
    explicit State(Dependencies d) : deps(d) {}

    Dependencies deps;
    // Set while a derivation waits on the work queue; cleared as it starts reading, so a change
    // that comes during the read gets a derivation of its own.
    std::atomic<bool> derivationQueued{false};
    bool sessionWatched = false;  // main queue only
    // Set with the first delivered report and never cleared, not even by stop().
    bool networkKnown = false;     // main queue only
    std::vector<std::function<void()>> waitingForNetwork;  // main queue only

    static void refresh(const std::shared_ptr<State>& self);
    void sessionChanged(bool active);
};

void NetworkMonitor::State::refresh(const std::shared_ptr<State>& self) {
    // A burst collapses into one read: of three changes arriving before the job starts, the first
    // queues it and the others return here.
    if (self->derivationQueued.exchange(true)) return;
    self->deps.workQueue.async([self] {
        self->derivationQueued = false;
        const NetworkReport report = deriveNetwork(self->deps.facts.read());
        // The job holds the state strongly while it reads, but the delivery only weakly, so a
        // report for a destroyed monitor is dropped.
        const std::weak_ptr<State> weak = self;
        self->deps.mainQueue.async([weak, report] {
            const auto state = weak.lock();
            if (!state) return;
            state->deps.store.handleNetworkChange(report.name, report.typeDescription, report.key, report.isMetered);
            if (state->networkKnown) return;
            state->networkKnown = true;
            // Runs after the store has the report, so the callbacks can rely on it. The list is
            // moved out first, and a callback that calls whenNetworkKnown is served at once
            // because the flag is already set.
            for (auto waiting = std::move(state->waitingForNetwork); auto& then : waiting) then();
        });
    });
}

// The setting is consulted only on leaving; coming back lifts whatever suspension is in force.
void NetworkMonitor::State::sessionChanged(bool active) {
    NetworkStoreAccess& store = deps.store;
    if (!active) {
        if (store.suspendOnUserSessionSwitch()) store.setSessionSuspended(true);
    } else if (store.isSessionSuspended()) {
        // Whatever the setting says now: it may have been turned off while the user was away.
        store.setSessionSuspended(false);
    }
}

NetworkMonitor::NetworkMonitor(Dependencies dependencies) : state_(std::make_shared<State>(dependencies)) {}

NetworkMonitor::~NetworkMonitor() {
    stop();
    state_->deps.session.stop();
}

void NetworkMonitor::start() {
    const std::weak_ptr<State> weak = state_;
    Dependencies& deps = state_->deps;
    deps.changes.start([weak, &main = deps.mainQueue] {
        main.async([weak] {
            if (const auto state = weak.lock()) State::refresh(state);
        });
    });
    // Watched once per monitor: stop() leaves this watch running, so a later start() must not
    // register a second one.
    if (!state_->sessionWatched) {
        state_->sessionWatched = true;
        deps.session.start([weak, &main = deps.mainQueue](bool active) {
            main.async([weak, active] {
                if (const auto state = weak.lock()) state->sessionChanged(active);
            });
        });
    }
    // Gives the store a first report without waiting for a change or a timer tick.
    refreshNetworkState();
    timer_ = std::make_unique<dispatch::Timer>(deps.mainQueue, kRefreshInterval, kRefreshInterval, [weak] {
        if (const auto state = weak.lock()) State::refresh(state);
    });
}

// A derivation already queued still delivers its report afterwards. May be called twice or before
// start() as far as the timer goes.
void NetworkMonitor::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    state_->deps.changes.stop();
}

void NetworkMonitor::refreshNetworkState() { State::refresh(state_); }

// Main queue only. Once a network is known, `then` runs inside this call, so the caller must be
// ready for it before calling.
void NetworkMonitor::whenNetworkKnown(std::function<void()> then) {
    if (state_->networkKnown) {
        then();
        return;
    }
    state_->waitingForNetwork.push_back(std::move(then));
}

}  // namespace quorvel::engines
