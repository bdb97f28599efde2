#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/core/StoreCollaborators.h"
#include "platform/notify/NotificationServer.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/speech/Speaker.h"
#include "platform/wallclock/ClockJumps.h"

namespace quorvel::test {

/// A clock-jump source a test fires by hand.
class FakeClockJumps final : public wallclock::ClockJumps {
public:
    void start(std::function<void()> onJump) override { onJump_ = std::move(onJump); }
    void stop() override { onJump_ = nullptr; }
    void jump() {
        if (onJump_) onJump_();
    }

private:
    std::function<void()> onJump_;
};

/// Keeps the notices posted, with their button handlers.
class RecordingNotificationServer final : public notify::NotificationServer {
public:
    struct Posted {
        notify::Notice notice;
        ActionHandler onAction;
    };
    void post(notify::Notice notice, ActionHandler onAction) override {
        posted.push_back({std::move(notice), std::move(onAction)});
    }
    /// The user presses `key` on the last notice (the client reports it on the main queue).
    void press(const std::string& key) {
        if (!posted.empty() && posted.back().onAction) posted.back().onAction(key);
    }
    std::vector<Posted> posted;
};

class RecordingSoundPlayer final : public sound::SoundPlayer {
public:
    void play(const std::string& eventID) override { played.push_back(eventID); }
    std::vector<std::string> played;
};

/// A filter service that is active and stops what the policy blocks, as the installed program sees it.
class EnforcingFirewall final : public StoreFirewall {
public:
    bool isAuthorizedForPF() const override { return true; }
    bool isEnforcing() const override { return true; }
    void promptAndInstallHelperIfNeeded() override {}
};

/// Speaks until the test says it has finished.
class FakeSpeaker final : public speech::Speaker {
public:
    bool isSpeaking() const override { return speaking; }
    void speak(const std::string& text) override {
        spoken.push_back(text);
        speaking = true;
    }
    bool speaking = false;
    std::vector<std::string> spoken;
};

}  // namespace quorvel::test
