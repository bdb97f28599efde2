/*
 * Finds the sockets behind a packet's addresses in the kernel's text tables under /proc/net. Each
 * table is read whole and parsed line by line, and lines that do not parse are dropped. One lookup
 * then ranks the entries from an exact connection down to a wildcard listener and returns the
 * first that fits, while the other returns every entry on the port for the caller to choose from.
 * Tables are read anew on each call, so a result is a snapshot.
 */
#include "platform/nfqueue/ProcNetSockets.h"

#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/nfqueue/PacketHeaders.h"

namespace quorvel::nfqueue {

namespace {

template <typename T>
bool parseHex(std::string_view text, T& out) {
    // Succeeds only if the whole text is a number that fits T; trailing characters or an overflow
    // fail the field, and with it the line.
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool parseDecimal(std::string_view text, T& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseEndpoint(std::string_view text, int family, Endpoint& out) {
    const std::size_t colon = text.find(':');
    const std::size_t words = family == AF_INET ? 1 : 4;
    // One word of 8 digits for IPv4, four for IPv6. A missing colon fails here too, before
    // anything is cut from the text.
    if (colon != words * 8) return false;
    out.address.family = family;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word;
        if (!parseHex(text.substr(i * 8, 8), word)) return false;
        std::memcpy(out.address.bytes.data() + i * 4, &word, 4);  // printed in host order
    }
    return parseHex(text.substr(colon + 1), out.port);
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Both sides are mapped first, so an IPv4 address equals its mapped form in an IPv6 table.
bool sameAddress(const IpAddress& a, const IpAddress& b) {
    return mappedToIpv6(a) == mappedToIpv6(b);
}

bool isWildcard(const IpAddress& a) { return a.isUnspecified(); }

}  // namespace

std::optional<ProcNetEntry> parseProcNetLine(std::string_view line, int family) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    const auto f = fields(line);
    // The table's heading is refused here, as its first field has no colon. Ten fields are needed
    // because the inode is the tenth.
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') return std::nullopt;
    ProcNetEntry entry;
    if (!parseEndpoint(f[1], family, entry.local) || !parseEndpoint(f[2], family, entry.remote)) return std::nullopt;
    if (!parseHex(f[3], entry.state) || !parseDecimal(f[7], entry.uid) || !parseDecimal(f[9], entry.inode)) {
        return std::nullopt;
    }
    return entry;
}

std::vector<ProcNetEntry> parseProcNet(std::string_view content, int family) {
    std::vector<ProcNetEntry> out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        if (auto entry = parseProcNetLine(content.substr(start, end - start), family)) out.push_back(*entry);
        start = end + 1;
    }
    return out;
}

std::optional<ProcNetEntry> matchSocket(const std::vector<ProcNetEntry>& entries, const SocketTuple& tuple,
                                        bool inbound) {
    // Takes the first fitting entry in table order. Inode 0 means no open socket stands behind the
    // entry, as with a TCP connection in TIME_WAIT.
    const auto pick = [&](auto&& accepts) -> std::optional<ProcNetEntry> {
        for (const ProcNetEntry& e : entries) {
            if (e.inode != 0 && e.local.port == tuple.local.port && accepts(e)) return e;
        }
        return std::nullopt;
    };
    const auto localMatches = [&](const ProcNetEntry& e) { return sameAddress(e.local.address, tuple.local.address); };
    const auto remoteMatches = [&](const ProcNetEntry& e) {
        return e.remote.port == tuple.remote.port && sameAddress(e.remote.address, tuple.remote.address);
    };
    const auto noPeer = [](const ProcNetEntry& e) { return e.remote.port == 0 && isWildcard(e.remote.address); };
    const bool tcp = tuple.protocol == IPPROTO_TCP;

    // The order of the steps is the ranking: a socket connected to this very peer goes before an
    // unconnected one on the same port, and one bound to the local address before one bound to the
    // wildcard.
    if (auto e = pick([&](const ProcNetEntry& e) { return localMatches(e) && remoteMatches(e); })) return e;
    // A listener has no peer either, but it never owns an outgoing flow.
    const auto unconnected = [&](const ProcNetEntry& e) { return noPeer(e) && !(tcp && e.state == kTcpListen); };
    if (auto e = pick([&](const ProcNetEntry& e) { return localMatches(e) && unconnected(e); })) return e;
    if (auto e = pick([&](const ProcNetEntry& e) { return isWildcard(e.local.address) && unconnected(e); })) return e;
    // This step adds only TCP listeners; for other protocols the two steps above have already
    // tried the same entries.
    if (inbound) {
        const auto listener = [&](const ProcNetEntry& e) {
            return (!tcp || e.state == kTcpListen) && noPeer(e) && (localMatches(e) || isWildcard(e.local.address));
        };
        if (auto e = pick(listener)) return e;
    }
    return std::nullopt;
}

namespace {

std::string readAll(const std::string& path) {
    // A table that cannot be opened reads as empty text and so lists no sockets.
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The /proc/net table a protocol's sockets are listed in; none for a protocol without one.
std::optional<std::string> tableOf(int protocol) {
    switch (protocol) {
        case IPPROTO_TCP: return "tcp";
        case IPPROTO_UDP: return "udp";
        case IPPROTO_UDPLITE: return "udplite";
        case IPPROTO_ICMP:
        // One name serves both, since the caller adds the "6" of the IPv6 table.
        case IPPROTO_ICMPV6: return "icmp";
        default: return std::nullopt;
    }
}

}  // namespace

std::vector<ProcNetEntry> socketsOnPort(const SocketTuple& tuple, const std::string& procRoot) {
    std::vector<ProcNetEntry> found;
    const auto table = tableOf(tuple.protocol);
    // Raw sockets are listed by their protocol, which stands where a port would.
    const std::string base = procRoot + "/net/" + table.value_or("raw");
    // For protocol 47, for example, the raw table is searched for entries with 47 in the port's
    // place.
    const std::uint16_t port = table ? tuple.local.port : static_cast<std::uint16_t>(tuple.protocol);
    for (const auto& [suffix, family] : {std::pair{"", AF_INET}, std::pair{"6", AF_INET6}}) {
        // An IPv4 packet may belong to an IPv6 socket that also carries IPv4, so both tables are
        // read for it; an IPv6 packet needs only the second.
        if (family == AF_INET && tuple.local.address.family != AF_INET) continue;
        for (const ProcNetEntry& e : parseProcNet(readAll(base + suffix), family)) {
            if (e.inode != 0 && e.local.port == port) found.push_back(e);
        }
    }
    return found;
}

std::optional<ProcNetEntry> findInProcNet(const SocketTuple& tuple, bool inbound, const std::string& procRoot) {
    const std::string base = procRoot + "/net/" + (tuple.protocol == IPPROTO_TCP ? "tcp" : "udp");
    const auto read = readAll;
    // The IPv6 table is read only when the IPv4 one gave no match.
    if (tuple.local.address.family == AF_INET) {
        if (auto e = matchSocket(parseProcNet(read(base), AF_INET), tuple, inbound)) return e;
    }
    return matchSocket(parseProcNet(read(base + "6"), AF_INET6), tuple, inbound);
}

}  // namespace quorvel::nfqueue
