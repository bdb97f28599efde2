#pragma once

#include <cstdint>
#include <mutex>

#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/PacketHeaders.h"

struct mnl_socket;

namespace quorvel::nfqueue {

/// Changes the marks of conntrack entries through ctnetlink. One netlink socket, used under a
/// lock, in the network namespace of the thread that made the object.
class ConntrackMarks {
public:
    ConntrackMarks();
    ~ConntrackMarks();
    ConntrackMarks(const ConntrackMarks&) = delete;
    ConntrackMarks& operator=(const ConntrackMarks&) = delete;

    bool available() const { return socket_ != nullptr; }
    /// Clears the `mask` bits of the mark of the connection `socket` belongs to, leaving the other
    /// bits alone. `initiator` tells which end opened it. True when the entry was changed; false
    /// when there is none (it expired) or the kernel refused.
    bool clear(const SocketTuple& socket, flowfilter::TrafficDirection initiator, std::uint32_t mask);

private:
    std::mutex mutex_;
    mnl_socket* socket_ = nullptr;
    std::uint32_t sequence_ = 0;
};

}  // namespace quorvel::nfqueue
