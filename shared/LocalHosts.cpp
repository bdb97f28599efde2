/*
 * Sorts hosts by comparing text alone: no address is parsed or looked up. The two tests do not
 * overlap, so a loopback host is never also a LAN host.
 */
#include "shared/LocalHosts.h"

#include <vector>

namespace quorvel::hosts {

bool isLoopbackHost(std::string_view host) {
    return host.starts_with("127.") || host == "::1" || host == "localhost";
}

bool isLocalLANHost(std::string_view host) {
    for (std::string_view prefix : {"10.", "192.168.", "169.254.", "fe80:", "fc", "fd"}) {
        if (host.starts_with(prefix)) return true;
    }
    if (!host.starts_with("172.")) return false;
    // The second non-empty piece between full stops, as "172..16.1" has "16" for it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= host.size() && pieces.size() < 2) {
        const std::size_t dot = host.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? host.size() : dot;
        if (end > start) pieces.push_back(host.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "172." yields a single piece and is refused here.
    if (pieces.size() < 2) return false;
    const std::string_view second = pieces[1];
    int value = 0;
    for (char c : second) {
        if (c < '0' || c > '9') return false;
        // Stops growing at four digits so a long run cannot overflow: "172.99999.1" ends at 9999,
        // still out of range.
        if (value < 1000) value = value * 10 + (c - '0');
    }
    return value >= 16 && value <= 31;
}

}  // namespace quorvel::hosts
