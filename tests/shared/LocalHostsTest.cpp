/*
 * Fixes which host strings count as loopback and which as part of the local network. The samples
 * sit on both sides of each boundary, and the host is printed on failure because the loops share
 * one expectation.
 */
#include <gtest/gtest.h>

#include "shared/LocalHosts.h"

namespace quorvel::hosts {
namespace {

TEST(LocalHosts, LoopbackHosts) {
    for (const char* host : {"127.0.0.1", "127.8.9.10", "::1", "localhost"}) EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"128.0.0.1", "::2", "localhost.example", "1.127.0.0", ""}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

TEST(LocalHosts, PrivateAndLinkLocalHosts) {
    // In 172 addresses the second number decides: 16 and 31 are inside, 15 and 32 outside. The
    // match is on text, so "fdexample" counts although it is no address.
    for (const char* host : {"10.1.2.3", "192.168.0.1", "169.254.9.9", "fe80::1", "fd00::1", "fc00::1", "fdexample",
                             "172.16.0.1", "172.31.255.255", "172..20.1"}) {
        EXPECT_TRUE(isLocalLANHost(host)) << host;
    }
    for (const char* host : {"172.15.0.1", "172.32.0.1", "172.x.0.1", "172.", "11.0.0.1", "192.169.0.1", "8.8.8.8",
                             "2001:db8::1"}) {
        EXPECT_FALSE(isLocalLANHost(host)) << host;
    }
}

}  // namespace
}  // namespace quorvel::hosts
