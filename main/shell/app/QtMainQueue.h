#pragma once

#include <QObject>

#include "platform/dispatch/Queue.h"

namespace quorvel::shell {

/// The application's main queue, bound to Qt's event loop: work submitted from any thread runs on
/// the GUI thread, in submission order, so the store, the engines and the widgets share one thread.
/// Delayed work runs on precise Qt timers. Create it on the GUI thread after the application
/// object; work still queued when it is destroyed is dropped.
class QtMainQueue final : public dispatch::Queue {
public:
    explicit QtMainQueue(const dispatch::Clock& clock = dispatch::SystemClock::shared());

    void async(dispatch::Work work) override;
    void asyncAfter(dispatch::Seconds delay, dispatch::Work work) override;
    const dispatch::Clock& clock() const override { return clock_; }

private:
    const dispatch::Clock& clock_;
    QObject context_;  // lives on the GUI thread; its events carry the work
};

}  // namespace quorvel::shell
