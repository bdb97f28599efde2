#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::nfqueue::test {

/// A queue's counts as the calling thread's network namespace shows them: packets dropped (by the
/// kernel, or for the listener's full receive buffer) and packets sent to the queue, ever.
struct QueueCounts {
    std::uint64_t dropped = 0;
    std::uint64_t queued = 0;
    /// Packets in the queue now.
    std::uint64_t waiting = 0;
};

inline QueueCounts queueCounts(int queue) {
    std::ifstream table("/proc/thread-self/net/netfilter/nfnetlink_queue");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::uint64_t number, portId, waiting, mode, range, dropped, userDropped, sequence;
        if (fields >> number >> portId >> waiting >> mode >> range >> dropped >> userDropped >> sequence &&
            number == static_cast<std::uint64_t>(queue)) {
            return {dropped + userDropped, sequence, waiting};
        }
    }
    return {};
}

}  // namespace quorvel::nfqueue::test
