/*
 * Tests how a notification center delivers, removes and nests posts. Each test builds its own
 * center, registers lambdas that append to a local log, posts by name and compares the log, so
 * which observers ran and in what order are checked together. The lambdas hold the center and the
 * log by reference, so both must outlive the posts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/core/NotificationCenter.h"

namespace quorvel {
namespace {

TEST(NotificationCenter, DeliversToObserversOfTheNameInRegistrationOrder) {
    NotificationCenter center;
    std::vector<std::string> log;
    center.observe(NotificationName::quorvelFlashBlocked,
                   [&](const std::optional<std::string>& object) { log.push_back("a:" + object.value_or("-")); });
    center.observe(NotificationName::quorvelStateDidChange,
                   [&](const std::optional<std::string>& object) { log.push_back("s:" + object.value_or("-")); });
    center.observe(NotificationName::quorvelFlashBlocked,
                   [&](const std::optional<std::string>& object) { log.push_back("b:" + object.value_or("-")); });

    center.post(NotificationName::quorvelFlashBlocked, "Firefox");
    center.post(NotificationName::quorvelStateDidChange);
    // No observer is registered for this name, so the post must leave the log as it is.
    center.post(NotificationName::quorvelAppsDidUpdate);
    EXPECT_EQ(log, (std::vector<std::string>{"a:Firefox", "b:Firefox", "s:-"}));

    EXPECT_EQ(NotificationName::quorvelStateDidChange, "QuorvelStateDidChange");
    EXPECT_EQ(NotificationName::quorvelAppsDidUpdate, "QuorvelAppsDidUpdate");
    EXPECT_EQ(NotificationName::quorvelFlashBlocked, "QuorvelFlashBlocked");
}

TEST(NotificationCenter, RemovalTakesEffectAtOnceEvenDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> log;
    // Declared ahead of the lambdas because the first one captures both by reference; it reads
    // them only when it runs, after observe has filled them in.
    NotificationCenter::Token second{};
    NotificationCenter::Token self{};
    self = center.observe("n", [&](const auto&) {
        log.push_back("first");
        center.remove(second);
        center.remove(self);  // an observer may remove itself while it runs
    });
    second = center.observe("n", [&](const auto&) { log.push_back("second"); });
    // An observer added during delivery waits for the next post: the first post logs no "added",
    // the second logs exactly one, although "third" has by then registered another.
    center.observe("n", [&](const auto&) {
        log.push_back("third");
        center.observe("n", [&](const auto&) { log.push_back("added"); });
    });

    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
    log.clear();
    center.post("n");
    EXPECT_EQ(log, (std::vector<std::string>{"third", "added"}));

    center.remove(second);  // already removed: ignored
    center.remove(NotificationCenter::Token{12345});
}

TEST(NotificationCenter, APostFromInsideACallbackIsDeliveredAtOnce) {
    NotificationCenter center;
    std::vector<std::string> log;
    center.observe("outer", [&](const auto&) {
        log.push_back("outer");
        center.post("inner");
        log.push_back("outer done");
    });
    center.observe("inner", [&](const auto&) { log.push_back("inner"); });
    center.post("outer");
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "outer done"}));
}

}  // namespace
}  // namespace quorvel
