#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include <QWidget>

#include "tests/main/engines/FirewallFakes.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::test {

/// What a pane's tests stand on: a real store in virtual time, alerts recorded (and answered with
/// `alerts.answer`), and the store's state announcements counted.
struct PaneStore {
    PaneStore() {
        state.center.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { ++announcements; });
    }

    /// Announcements since the last call, once the queues have run.
    int newAnnouncements() {
        time.drain();
        return std::exchange(announcements, 0);
    }

    VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    RecordingAlerts alerts;
    int announcements = 0;
};

/// The control of `pane` named `name`; throws when there is none, so a renamed control fails
/// the test instead of crashing it.
template <typename T>
T& namedChild(QWidget& pane, const char* name) {
    T* found = pane.findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no control ") + name);
    return *found;
}

}  // namespace quorvel::test
