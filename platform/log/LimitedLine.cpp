/*
 * Limits a repeated log line to one per interval. A line that comes after a quiet interval is
 * logged directly; others replace one another as the latest while a counter grows, and a single
 * delayed task on the queue logs the result and starts the next interval. One mutex guards the
 * state these two paths share and is released before the logger is called.
 */
#include "platform/log/LimitedLine.h"

#include <mutex>

namespace quorvel::log {

struct LimitedLine::State : std::enable_shared_from_this<State> {
    Logger& logger;
    dispatch::Queue& queue;
    Level level;
    std::string more;
    dispatch::Seconds interval;

    std::mutex mutex;
    bool anyWritten = false;
    dispatch::Seconds lastWritten = 0;
    std::size_t held = 0;
    std::string latest;
    bool flushWaiting = false;

    State(Logger& l, dispatch::Queue& q, Level v, std::string m, dispatch::Seconds i)
        : logger(l), queue(q), level(v), more(std::move(m)), interval(i) {}

    void write(std::string line) {
        std::unique_lock lock(mutex);
        const dispatch::Seconds now = queue.clock().monotonicNow();
        // While lines are held, a new one joins them even if the task is late, so it cannot
        // overtake them. anyWritten lets the first line through when the clock is still near zero.
        if (held == 0 && (!anyWritten || now - lastWritten >= interval)) {
            anyWritten = true;
            lastWritten = now;
            lock.unlock();
            logger.write(level, line);
            return;
        }
        ++held;
        latest = std::move(line);
        if (flushWaiting) return;
        flushWaiting = true;
        // With a line written at 10.0 and an interval of 1, one at 10.3 waits 0.7. The weak
        // pointer lets the task outlive the state.
        queue.asyncAfter(lastWritten + interval - now, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->flush();
        });
    }

    void flush() {
        std::unique_lock lock(mutex);
        flushWaiting = false;
        if (held == 0) return;
        std::string line = std::move(latest);
        if (held > 1) line += " (" + std::to_string(held - 1) + " " + more + ")";
        held = 0;
        lastWritten = queue.clock().monotonicNow();
        lock.unlock();
        logger.write(level, line);
    }
};

LimitedLine::LimitedLine(Logger& logger, dispatch::Queue& queue, Level level, std::string more,
                         dispatch::Seconds interval)
    : state_(std::make_shared<State>(logger, queue, level, std::move(more), interval)) {}

LimitedLine::~LimitedLine() = default;

void LimitedLine::write(std::string line) { state_->write(std::move(line)); }

}  // namespace quorvel::log
