#include "platform/nfqueue/TurnTaking.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/VirtualTime.h"

namespace quorvel::nfqueue {
namespace {

/// The driver's thread, one item at a time as the test steps it.
class SteppedThread final : public dispatch::Queue {
public:
    void async(dispatch::Work work) override { items.push_back(std::move(work)); }
    void asyncAfter(dispatch::Seconds, dispatch::Work work) override { items.push_back(std::move(work)); }
    const dispatch::Clock& clock() const override { return clock_; }
    void step() {
        auto work = std::move(items.front());
        items.pop_front();
        work();
    }
    std::deque<dispatch::Work> items;

private:
    quorvel::test::ManualClock clock_;
};

std::vector<char> packetOf(std::uint32_t user) { return {static_cast<char>(user)}; }

// One user floods without end; the thread still gets to its other work between turns, another
// user's packets are judged in the next turn, and nothing counts as idle while the flood lasts.
TEST(TurnTaking, AFloodNeverKeepsTheThreadFromItsOtherWorkNorAnotherUserFromTheirTurn) {
    SteppedThread thread;
    std::deque<std::uint32_t> arriving;  // another user's packets, as they come
    std::vector<int> judged;
    int idle = 0;
    TurnTaking turns(thread,
                     {[&](std::size_t most, UserTurns& waiting) {
                          for (std::size_t i = 0; i < most; ++i) {
                              if (!arriving.empty()) {
                                  waiting.add(arriving.front(), packetOf(arriving.front()));
                                  arriving.pop_front();
                              } else {
                                  waiting.add(1, packetOf(1));
                              }
                          }
                          return true;
                      },
                      [&](const std::vector<char>& packet) { judged.push_back(packet[0]); },
                      [&] { ++idle; }},
                     {.takeIn = 64, .judge = 16});
    turns.wake();
    EXPECT_EQ(judged.size(), 16u);
    ASSERT_EQ(thread.items.size(), 1u);  // it comes back for the rest

    bool otherRan = false;
    thread.async([&] { otherRan = true; });
    arriving = {2, 2, 2};
    turns.wake();  // the socket is readable again: no second coming back is queued
    EXPECT_EQ(thread.items.size(), 2u);
    EXPECT_EQ(judged.size(), 32u);
    // User 2's packets went in behind hundreds of user 1's; each turn judges one of them.
    EXPECT_EQ(std::count(judged.begin() + 16, judged.end(), 2), 3);

    thread.step();  // the coming back
    thread.step();  // the other work
    EXPECT_TRUE(otherRan);
    EXPECT_EQ(judged.size(), 48u);
    EXPECT_EQ(idle, 0);
    EXPECT_LT(turns.waiting(), 64u * 3);
}

// A packet that came while the last ones were judged is taken in before the queue counts as empty.
TEST(TurnTaking, WhatCameWhileJudgingIsTakenInBeforeItIsIdle) {
    SteppedThread thread;
    int arrived = 1, judged = 0, idle = 0;
    TurnTaking turns(thread,
                     {[&](std::size_t, UserTurns& waiting) {
                          if (arrived > 0) waiting.add(0, packetOf(0));
                          arrived = std::max(arrived - 1, 0);
                          return false;
                      },
                      [&](const std::vector<char>&) {
                          if (++judged == 1) arrived = 1;  // one more comes meanwhile
                      },
                      [&] { ++idle; }});
    turns.wake();
    EXPECT_EQ(idle, 0);
    while (!thread.items.empty()) thread.step();
    EXPECT_EQ(judged, 2);
    EXPECT_EQ(idle, 1);
}

TEST(TurnTaking, OnceNothingWaitsItIsIdleAndDoesNotComeBack) {
    SteppedThread thread;
    int left = 40, judged = 0, idle = 0;
    TurnTaking turns(thread,
                     {[&](std::size_t most, UserTurns& waiting) {
                          std::size_t taken = 0;
                          for (; taken < most && left > 0; ++taken, --left) waiting.add(taken % 2, packetOf(0));
                          return taken == most;
                      },
                      [&](const std::vector<char>&) { ++judged; },
                      [&] { ++idle; }},
                     {.takeIn = 64, .judge = 16});
    turns.wake();
    while (!thread.items.empty()) thread.step();
    EXPECT_EQ(judged, 40);
    EXPECT_EQ(idle, 1);
}

}  // namespace
}  // namespace quorvel::nfqueue
