/*
 * Exercises the store that holds the current filter policy and counts traffic against its quota.
 * Each test pushes whole FilterPolicy values in through update(), then observes the result through
 * snapshot() and the return value of consumeQuota(). That call is expected to return true just for
 * the chunk that brings the running count to the limit, after which snapshots show quotaLockdown.
 * An update replaces the policy and restarts the count. The last test checks the single true
 * result with several threads counting at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "extension/FilterPolicyState.h"

namespace quorvel::extension {
namespace {

// A negative quota means no limit, and 0 means the quota is used up from the start.
FilterPolicy enabledPolicy(std::int64_t quota) {
    FilterPolicy p;
    p.enabled = true;
    p.remainingQuotaBytes = quota;
    return p;
}

TEST(FilterPolicyState, StartsDisabledWithTheBuiltInList) {
    FilterPolicyState state;
    const auto snap = state.snapshot();
    EXPECT_FALSE(snap.enabled);
    EXPECT_FALSE(snap.quotaLockdown);
    EXPECT_EQ(snap.remainingQuotaBytes, -1);
    // ASSERT rather than EXPECT, because front() and back() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(snap.alwaysAllowedPrefixes->entries().size(), 14u);
    EXPECT_EQ(snap.alwaysAllowedPrefixes->entries().front(), "kernel_task");
    EXPECT_EQ(snap.alwaysAllowedPrefixes->entries().back(), "/System/Library/CoreServices/loginwindow.app");
}

TEST(FilterPolicyState, EmptyAlwaysAllowedListKeepsTheLastOne) {
    FilterPolicyState state;
    FilterPolicy p = enabledPolicy(-1);
    p.allowedPaths = {"/a", "/a", "/b"};
    p.allowedPrefixes = {"/z/", "/y/", "/z/"};
    state.update(p);
    auto snap = state.snapshot();
    // The policy left its always-allowed list empty, so update() must keep the built-in entries
    // instead of clearing them.
    EXPECT_EQ(snap.alwaysAllowedPrefixes->entries(), FilterPolicyState::builtInAlwaysAllowedPrefixes());
    // Paths are held as a set, so the repeated "/a" collapses. Prefixes stay a list that keeps
    // both its order and its duplicate.
    EXPECT_EQ(*snap.allowedPaths, (StringSet{"/a", "/b"}));
    EXPECT_EQ(snap.allowedPrefixes->entries(), (StringList{"/z/", "/y/", "/z/"}));

    p.alwaysAllowedPrefixes = {"/usr/lib/systemd/"};
    state.update(p);
    // An empty list now falls back to the last non-empty one that was set, not to the built-in
    // list.
    p.alwaysAllowedPrefixes = {};
    state.update(p);
    EXPECT_EQ(state.snapshot().alwaysAllowedPrefixes->entries(), StringList{"/usr/lib/systemd/"});
}

TEST(FilterPolicyState, SnapshotsKeepTheirListsAfterAnUpdate) {
    FilterPolicyState state;
    FilterPolicy p = enabledPolicy(-1);
    p.allowedPaths = {"/old"};
    state.update(p);
    const auto before = state.snapshot();
    p.allowedPaths = {"/new"};
    state.update(p);
    // The old snapshot is dereferenced after the update, so update() must install a new list
    // rather than change the one that snapshot still points to.
    EXPECT_EQ(*before.allowedPaths, StringSet{"/old"});
    EXPECT_EQ(*state.snapshot().allowedPaths, StringSet{"/new"});
}

TEST(FilterPolicyState, QuotaCountsUpToTheLimitOnce) {
    FilterPolicyState state;
    state.update(enabledPolicy(1000));
    EXPECT_FALSE(state.consumeQuota(0));
    // Negative counts must be ignored, not subtracted: otherwise -50 + 999 + 1 would reach 950 and
    // the call expected to hit the limit would return false.
    EXPECT_FALSE(state.consumeQuota(-50));
    EXPECT_FALSE(state.consumeQuota(999));
    EXPECT_TRUE(state.consumeQuota(1));
    EXPECT_TRUE(state.snapshot().quotaLockdown);
    // The limit was already reported by the previous call, so later bytes return false even though
    // the lockdown stays in force.
    EXPECT_FALSE(state.consumeQuota(1));

    // Every update restarts the count against its own value.
    state.update(enabledPolicy(1000));
    EXPECT_FALSE(state.snapshot().quotaLockdown);
    EXPECT_FALSE(state.consumeQuota(600));
    // The same limit set again still resets the count. Without that, the next 600 would make 1200
    // and return true too early.
    state.update(enabledPolicy(1000));
    EXPECT_FALSE(state.consumeQuota(600));
    EXPECT_TRUE(state.consumeQuota(400));
}

TEST(FilterPolicyState, QuotaIsNotCountedWithoutALimitOrWhileDisabled) {
    FilterPolicyState state;
    for (std::int64_t noLimit : {-1LL, -7LL}) {
        state.update(enabledPolicy(noLimit));
        EXPECT_FALSE(state.consumeQuota(std::numeric_limits<std::int64_t>::max()));
        EXPECT_FALSE(state.snapshot().quotaLockdown);
    }
    FilterPolicy off = enabledPolicy(10);
    off.enabled = false;
    state.update(off);
    EXPECT_FALSE(state.consumeQuota(100));
    EXPECT_FALSE(state.snapshot().quotaLockdown);

    // A limit of 0 locks down at the update itself. No chunk crosses it, so consumeQuota() has no
    // crossing to report.
    state.update(enabledPolicy(0));
    EXPECT_TRUE(state.snapshot().quotaLockdown);
    EXPECT_FALSE(state.consumeQuota(1));
}

TEST(FilterPolicyState, HugeCountsSaturateInsteadOfWrapping) {
    FilterPolicyState state;
    const auto max = std::numeric_limits<std::int64_t>::max();
    state.update(enabledPolicy(max));
    EXPECT_FALSE(state.consumeQuota(max - 1));
    // Adding max to max - 1 would wrap to -3, which is below the limit. Held at max instead, the
    // count reaches the limit.
    EXPECT_TRUE(state.consumeQuota(max));
}

TEST(FilterPolicyState, DisableAllKeepsLoopbackSettingsAndLists) {
    FilterPolicyState state;
    FilterPolicy p = enabledPolicy(500);
    p.lockdown = true;
    p.blockLoopback = true;
    p.treatLocalAsLoopback = true;
    p.allowedPaths = {"/a"};
    p.loopbackWhitelistPaths = {"/l"};
    state.update(p);
    // Leaves 400 of the 500 counted, so there is a partial count for disableAll() and the next
    // update to discard.
    EXPECT_FALSE(state.consumeQuota(400));
    state.disableAll();

    auto snap = state.snapshot();
    EXPECT_FALSE(snap.enabled);
    EXPECT_FALSE(snap.lockdown);
    EXPECT_EQ(snap.remainingQuotaBytes, -1);
    EXPECT_TRUE(snap.blockLoopback);
    EXPECT_TRUE(snap.treatLocalAsLoopback);
    EXPECT_EQ(*snap.allowedPaths, StringSet{"/a"});
    EXPECT_EQ(*snap.loopbackWhitelistPaths, StringSet{"/l"});

    // Counting starts again from 0 with the next update.
    state.update(enabledPolicy(500));
    EXPECT_FALSE(state.consumeQuota(400));
    EXPECT_TRUE(state.consumeQuota(100));
}

TEST(FilterPolicyState, ExactlyOneOfManyConcurrentChunksUsesTheQuotaUp) {
    FilterPolicyState state;
    // Eight threads of 1000 single bytes make 8000 in total, so the limit falls midway and many
    // calls still arrive after it.
    state.update(enabledPolicy(4000));
    std::atomic<int> exhausted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (state.consumeQuota(1)) ++exhausted;
                if (i % 100 == 0) (void)state.snapshot();
            }
        });
    }
    // The threads use state and exhausted by reference, and destroying a joinable std::thread
    // terminates the program, so they are joined before the result is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(exhausted.load(), 1);
}

}  // namespace
}  // namespace quorvel::extension
