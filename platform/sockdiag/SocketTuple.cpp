/*
 * Converts IP addresses between text, raw bytes and the IPv4-mapped IPv6 form, with `family`
 * deciding how many of the 16 bytes count.
 */
#include "platform/sockdiag/SocketTuple.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace quorvel::sockdiag {

// Gives an empty string when inet_ntop refuses the family, as it does for a default-constructed
// address.
std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes.data(), buffer, sizeof buffer)) return {};
    return buffer;
}

std::optional<IpAddress> IpAddress::fromText(const std::string& text) {
    IpAddress address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.family = AF_INET;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

// An IPv4 address is judged by its first four bytes only; any other family, the default 0
// included, by all 16.
bool IpAddress::isUnspecified() const {
    const std::size_t size = family == AF_INET ? 4 : 16;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Bytes 0 to 9 stay zero from the default initialisation, so IPv4 bytes 1, 2, 3, 4 end up at 12 to
// 15 behind the two 0xFF.
IpAddress mappedToIpv6(const IpAddress& address) {
    if (address.family != AF_INET) return address;
    IpAddress mapped;
    mapped.family = AF_INET6;
    mapped.bytes[10] = 0xFF;
    mapped.bytes[11] = 0xFF;
    std::memcpy(mapped.bytes.data() + 12, address.bytes.data(), 4);
    return mapped;
}

// Undoes mappedToIpv6; all 12 prefix bytes must match.
IpAddress unmappedFromIpv6(const IpAddress& address) {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (address.family != AF_INET6 || std::memcmp(address.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) != 0)
        return address;
    return IpAddress::v4(address.bytes[12], address.bytes[13], address.bytes[14], address.bytes[15]);
}

}  // namespace quorvel::sockdiag
