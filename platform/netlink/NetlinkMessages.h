#pragma once

#include <linux/netlink.h>

namespace quorvel::netlink {

/// Whether a whole message starts at `header` within the `remaining` bytes of a receive buffer:
/// the kernel header's NLMSG_OK, without its mix of signed and unsigned comparisons.
inline bool messageFits(const nlmsghdr* header, int remaining) {
    return remaining >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<unsigned>(remaining);
}

}  // namespace quorvel::netlink
