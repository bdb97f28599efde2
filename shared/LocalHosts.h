#pragma once

#include <string_view>

/// Text tests on host addresses, shared by the filter's loopback rule and the application's
/// traffic sampler so both sort hosts the same way.
namespace quorvel::hosts {

/// "127.0.0.1", any "127." address, "::1" or "localhost".
bool isLoopbackHost(std::string_view host);

/// Private and link-local hosts: "10.", "192.168.", "169.254.", "fe80:", "fc", "fd", and "172."
/// whose second piece is a decimal number from 16 to 31.
bool isLocalLANHost(std::string_view host);

}  // namespace quorvel::hosts
