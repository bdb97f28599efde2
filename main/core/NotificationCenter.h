#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// Names of the in-process announcements from the store and the engines to the user interface.
struct NotificationName {
    /// Settings, profiles, schedules, allow lists, filtering, preset or scheduler state changed. No object.
    static constexpr std::string_view quorvelStateDidChange = "QuorvelStateDidChange";
    /// Counters or rates changed (a traffic tick, a reset, a blocked attempt). No object.
    static constexpr std::string_view quorvelAppsDidUpdate = "QuorvelAppsDidUpdate";
    /// Flash the status icon for a blocked attempt; the object is the application's name.
    static constexpr std::string_view quorvelFlashBlocked = "QuorvelFlashBlocked";
};

/// Delivers named announcements synchronously to the observers of that name, in the order they
/// registered. Used from the main thread only.
class NotificationCenter {
public:
    using Callback = std::function<void(const std::optional<std::string>& object)>;

    struct Token {
        std::uint64_t value = 0;
        friend bool operator==(const Token&, const Token&) = default;
    };

    /// Calls `callback` for every later post of `name` until the returned token is removed.
    Token observe(std::string_view name, Callback callback);
    /// Stops the observer; unknown or already removed tokens are ignored. An observer removed while
    /// a post is being delivered is not called by that post any more.
    void remove(Token token);
    /// Observers added while this post is being delivered first hear the next one.
    void post(std::string_view name, const std::optional<std::string>& object = std::nullopt);

private:
    struct Observer {
        std::uint64_t token;
        std::string name;
        std::shared_ptr<Callback> callback;
    };
    std::vector<Observer> observers_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace quorvel
