#include "main/shell/app/QtMainQueue.h"

#include <QTimer>
#include <cmath>

namespace quorvel::shell {

QtMainQueue::QtMainQueue(const dispatch::Clock& clock) : clock_(clock) {}

void QtMainQueue::async(dispatch::Work work) {
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(dispatch::Seconds delay, dispatch::Work work) {
    // Rounded up, so work never runs before its deadline on the monotonic clock.
    const int ms = delay > 0 ? static_cast<int>(std::min(std::ceil(delay * 1000.0), 2.0e9)) : 0;
    // Qt timers belong to the thread that starts them: hop to the GUI thread first.
    QMetaObject::invokeMethod(
        &context_,
        [this, ms, work = std::move(work)]() mutable {
            QTimer::singleShot(ms, Qt::PreciseTimer, &context_, std::move(work));
        },
        Qt::QueuedConnection);
}

}  // namespace quorvel::shell
