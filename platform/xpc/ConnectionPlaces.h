#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/dispatch/Clock.h"

namespace quorvel::xpc {

/// A connection holding one of the listener's places, as the choice of a place sees it.
struct HeldPlace {
    /// The user it counts for: every uid a person controls maps to one user.
    std::uint32_t user;
    bool midFrame;
    dispatch::Seconds lastReceived;
};

struct PlaceCaps {
    std::size_t perUser;
    std::size_t total;
};

/// What a newcomer that passed the peer check gets: a free place, the place of one held
/// connection (its index), or nothing.
struct PlaceChoice {
    bool admitted = false;
    std::optional<std::size_t> replaced;
    bool operator==(const PlaceChoice&) const = default;
};

/// Chooses the place of a newcomer of `user` among `held` (oldest first). A user at its cap
/// gives up its own connection silent longest. Otherwise a free place is taken; with none free,
/// the newcomer takes the place of the connection silent longest among those of the user holding
/// the most, so no set of other users can keep any user out. A user who holds as many as anyone
/// gives up its own instead, so one connection that is its user's only one is taken only when
/// every user holds just one. Within the chosen ones, a connection part-way through a frame
/// gives way only when all of them are; equal silences give the older connection.
PlaceChoice choosePlace(std::span<const HeldPlace> held, std::uint32_t user, PlaceCaps caps);

}  // namespace quorvel::xpc
