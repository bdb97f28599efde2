/*
 * Decides whether a newcomer gets a free place, displaces a held connection or is turned away.
 * `choosePlace` counts places per user and applies its rules in order, each naming a group of
 * candidates. `idlest` picks the victim within that group.
 */
#include "platform/xpc/ConnectionPlaces.h"

#include <algorithm>
#include <map>
#include <utility>

namespace quorvel::xpc {

namespace {

// The connection silent longest among those `chosen` says, if any.
template <typename Chosen>
std::optional<std::size_t> idlest(std::span<const HeldPlace> held, Chosen chosen) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!chosen(held[i])) continue;
        // False sorts before true, so a connection between frames goes before one in mid-frame,
        // however long that was silent. The strict comparison keeps the earlier index on a tie.
        const auto key = [&](std::size_t at) { return std::pair{held[at].midFrame, held[at].lastReceived}; };
        if (!found || key(i) < key(*found)) found = i;
    }
    return found;
}

PlaceChoice replacing(std::optional<std::size_t> victim) {
    return victim ? PlaceChoice{.admitted = true, .replaced = victim} : PlaceChoice{};
}

}  // namespace

PlaceChoice choosePlace(std::span<const HeldPlace> held, std::uint32_t user, PlaceCaps caps) {
    std::map<std::uint32_t, std::size_t> counts;
    for (const auto& place : held) ++counts[place.user];
    const std::size_t own = counts[user];
    const auto ownPlace = [user](const HeldPlace& place) { return place.user == user; };

    if (own >= caps.perUser) return replacing(idlest(held, ownPlace));
    if (held.size() < caps.total) return {.admitted = true, .replaced = std::nullopt};
    std::size_t most = 0;
    for (const auto& [holder, count] : counts) most = std::max(most, count);
    // With four places in all, held A A A B, and a higher cap per user, a newcomer of B or C takes
    // A's idlest, while one of A replaces its own.
    if (own >= most) return replacing(idlest(held, ownPlace));
    return replacing(idlest(held, [&counts, most](const HeldPlace& place) { return counts[place.user] == most; }));
}

}  // namespace quorvel::xpc
