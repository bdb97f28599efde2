/*
 * Runs MemoryReturn through a table of tick sequences with fake callbacks and compares the ticks
 * at which it gives memory back with the expected ones. A fresh object is built for each case, so
 * no burst carries over into the next.
 */
#include "extension/MemoryReturn.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::extension {
namespace {

// Memory goes back once per burst, at its first quiet tick, and only when enough is held.
TEST(MemoryReturn, GivesBackOnceAfterEachBurstWhenTheFilterIsQuiet) {
    // The bound itself is already busy: the first case has exactly this many packets in every tick
    // and expects nothing given back.
    constexpr std::uint64_t kBusy = MemoryReturn::kQuietPackets;
    const struct {
        const char* what;
        std::vector<std::uint64_t> packetsPerTick;
        std::size_t held;
        std::vector<int> givenBackAt;  // tick indices
    } cases[] = {
        {"never while busy", {kBusy, kBusy, kBusy}, 64 << 20, {}},
        {"at the first quiet tick after a burst", {kBusy, kBusy, 0, 0, 0}, 64 << 20, {2}},
        {"again after the next burst", {kBusy, 0, 0, kBusy * 3, 1, 0}, 64 << 20, {1, 4}},
        {"not for a trickle that never adds up to a burst", {5, 5, 5, 5}, 64 << 20, {}},
        {"a trickle that adds up counts as one", {100, 100, 0}, 64 << 20, {1}},
        {"not when little is held", {kBusy, 0}, MemoryReturn::kWorthReturning - 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int tick = 0;
        std::vector<int> given;
        MemoryReturn memory({.heldFree = [&] { return c.held; }, .giveBack = [&] { given.push_back(tick); }});
        std::uint64_t total = 0;
        for (const std::uint64_t packets : c.packetsPerTick) {
            // tick() is handed a running total, not the packets of one tick, so {100, 100, 0} goes
            // in as 100, 200, 200.
            total += packets;
            memory.tick(total);
            ++tick;
        }
        EXPECT_EQ(given, c.givenBackAt);
    }
}

}  // namespace
}  // namespace quorvel::extension
