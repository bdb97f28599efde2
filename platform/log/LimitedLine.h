#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/log/Logger.h"

namespace quorvel::log {

/// A log line that peers could make the program repeat without end, written at most once an
/// interval: the first at once; those that follow within the interval are held back and, when
/// it ends, the latest is written with the count of the others ("... (41 more refused)"), so a
/// flood costs the journal one line a second and loses no count. Safe from any thread.
class LimitedLine {
public:
    /// `more` names the held-back lines in the count, e.g. "more refused". The interval is timed
    /// on `queue`'s clock and the held-back line written from it.
    LimitedLine(Logger& logger, dispatch::Queue& queue, Level level, std::string more,
                dispatch::Seconds interval = 1.0);
    /// What is still held back goes unwritten: the logger may be gone by then.
    ~LimitedLine();
    LimitedLine(const LimitedLine&) = delete;
    LimitedLine& operator=(const LimitedLine&) = delete;

    void write(std::string line);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::log
