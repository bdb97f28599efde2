#pragma once

#include <atomic>
#include <string>

#include "platform/dispatch/SerialQueue.h"
#include "platform/sound/SoundPlayer.h"

struct ca_context;

namespace quorvel::sound {

/// The XDG sound theme through libcanberra, which finds the theme's file for an event id and
/// plays it on the desktop's sound server. Opening the sound server may block, so playing
/// happens on a worker thread of its own.
class CanberraSoundPlayer final : public SoundPlayer {
public:
    struct Options {
        std::string applicationName = "Quorvel";
        /// A libcanberra backend in place of the automatic choice ("null" in tests).
        std::string driver;
    };

    explicit CanberraSoundPlayer(Options options);
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const std::string& eventID) override;

    /// libcanberra's result of the last play (0 = started), for tests. Waits for plays queued
    /// before the call.
    int lastResult();

private:
    const Options options_;
    /// Set when the player goes: sounds still queued are dropped rather than played, so that
    /// quitting never waits for them.
    std::atomic<bool> closing_{false};
    ca_context* context_ = nullptr;  // worker thread only
    int lastResult_ = 0;             // worker thread only
    dispatch::SerialQueue worker_;   // last: joined before the rest goes
};

}  // namespace quorvel::sound
