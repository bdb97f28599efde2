/*
 * Checks choosePlace, which decides whether a newcomer gets a connection place and whose
 * connection it replaces. The first test feeds it fixed lists of held places, each with the
 * expected choice. The second plays out many arrivals, applying each choice to the list, to show
 * that one user cannot be crowded out by others. Time is plain numbers, where a smaller
 * lastReceived means a longer silence.
 */
#include <gtest/gtest.h>

#include "platform/xpc/ConnectionPlaces.h"

namespace quorvel::xpc {
namespace {

HeldPlace idle(std::uint32_t user, dispatch::Seconds lastReceived) { return {user, false, lastReceived}; }
HeldPlace inFrame(std::uint32_t user, dispatch::Seconds lastReceived) { return {user, true, lastReceived}; }

PlaceChoice freePlace() { return {.admitted = true, .replaced = std::nullopt}; }
// The index counts from zero in the held list, which runs from the oldest connection to the
// newest.
PlaceChoice placeOf(std::size_t index) { return {.admitted = true, .replaced = index}; }

TEST(ConnectionPlaces, ANewcomerTakesTheIdlestPlaceOfTheUserHoldingTheMost) {
    // Caps read as per user, then altogether. In the third case four of four places are taken and
    // user 1 alone holds two, last heard at 5 and 6; the one at 5, index 1, gives way although
    // user 3's at 0 is idler. In the second case user 1 is at its cap of 2, so its own at 3, index
    // 2, goes.
    const struct {
        const char* what;
        PlaceCaps caps;
        std::vector<HeldPlace> held;
        std::uint32_t newcomer;
        PlaceChoice expected;
    } cases[]{
        {"a place is free", {8, 4}, {idle(1, 0), idle(1, 1)}, 2, freePlace()},
        {"at its cap a user gives up its own, though another's is idler and places are free",
         {2, 32}, {idle(2, 0), idle(1, 5), idle(1, 3)}, 1, placeOf(2)},
        {"all taken: the idlest of the user holding the most, not the idlest of all",
         {8, 4}, {idle(3, 0), idle(1, 5), idle(1, 6), idle(2, 1)}, 4, placeOf(1)},
        {"all taken, several hold the most: the idlest among all of theirs",
         {8, 4}, {idle(1, 5), idle(1, 2), idle(2, 3), idle(2, 1)}, 3, placeOf(3)},
        {"all taken, the newcomer's user holds as many as anyone: its own",
         {8, 4}, {idle(1, 0), idle(2, 5), idle(1, 1), idle(2, 4)}, 2, placeOf(3)},
        {"all taken, the newcomer's user holds the most alone: its own",
         {8, 4}, {idle(1, 0), idle(2, 5), idle(2, 3), idle(2, 4)}, 2, placeOf(2)},
        {"a user's only connection stays while anyone holds more, however long it is silent",
         {8, 3}, {idle(1, 0), idle(2, 5), idle(2, 6)}, 3, placeOf(1)},
        {"every user holds one: the idlest of all gives way",
         {8, 3}, {idle(1, 9), idle(2, 2), idle(3, 5)}, 4, placeOf(1)},
        {"one part-way through a frame stays while a candidate is between frames",
         {8, 3}, {inFrame(2, 0), idle(2, 4), idle(1, 1)}, 3, placeOf(1)},
        {"every candidate part-way through a frame: the one silent longest",
         {8, 3}, {inFrame(2, 4), inFrame(2, 0), idle(1, 1)}, 3, placeOf(1)},
        {"equal silences: the older connection", {8, 2}, {idle(1, 1), idle(1, 1)}, 2, placeOf(0)},
        {"no place for any user", {0, 32}, {}, 1, PlaceChoice{}},
        {"no place at all", {8, 0}, {}, 1, PlaceChoice{}},
    };
    for (const auto& c : cases) {
        const PlaceChoice choice = choosePlace(c.held, c.newcomer, c.caps);
        EXPECT_EQ(choice.admitted, c.expected.admitted) << c.what;
        EXPECT_EQ(choice.replaced, c.expected.replaced) << c.what;
    }
}

// However many other users want their cap of places, user 0's only connection stays unless 32
// others each hold one, and once it is gone and the others took its place too, user 0's next
// connection still finds one.
TEST(ConnectionPlaces, NoSetOfOtherUsersKeepsAUserOutOrTakesItsOnlyConnection) {
    constexpr PlaceCaps caps{8, 32};
    for (std::uint32_t others = 1; others <= 32; ++others) {
        // Others come one after another, round-robin, each wanting its cap, until all places
        // are taken and each newcomer has had its say.
        std::vector<HeldPlace> held{idle(0, 0)};
        // Grows with each arrival, so no two connections tie and user 0's, at 0, is the idlest for
        // as long as it is held.
        dispatch::Seconds now = 1;
        const auto othersCome = [&](std::uint32_t rounds) {
            for (std::uint32_t round = 0; round < rounds; ++round) {
                for (std::uint32_t user = 1; user <= others; ++user) {
                    const PlaceChoice choice = choosePlace(held, user, caps);
                    ASSERT_TRUE(choice.admitted) << others << " users, round " << round;
                    if (choice.replaced) {
                        if (held[*choice.replaced].user == 0) {
                            // With 32 others, users 1 to 31 fill the places beside user 0. User 32
                            // then finds everyone holding one, and the idlest of all is user 0's.
                            EXPECT_EQ(others, 32u) << "user 0's only connection taken by user " << user;
                        }
                        held.erase(held.begin() + static_cast<std::ptrdiff_t>(*choice.replaced));
                    }
                    held.push_back(idle(user, now++));
                }
            }
        };
        // Eight rounds bring each user to its cap if there is room; the two further ones make them
        // replace.
        othersCome(caps.perUser + 2);
        // One other user ends with 1 + 8 = 9 places held; from four on, 1 + 32 or more is cut to
        // 32.
        ASSERT_EQ(held.size(), std::min<std::size_t>(32, 1 + others * caps.perUser)) << others;
        std::erase_if(held, [](const HeldPlace& p) { return p.user == 0; });
        othersCome(1);
        EXPECT_TRUE(choosePlace(held, 0, caps).admitted) << others;
    }
}

}  // namespace
}  // namespace quorvel::xpc
