#pragma once

#include <atomic>
#include <string>

#include "platform/dispatch/SerialQueue.h"
#include "platform/speech/Speaker.h"

namespace quorvel::speech {

/// speech-dispatcher through libspeechd, which starts the service when the session has none. The
/// text travels in the library's own protocol, never through a shell. Connecting and sending
/// happen on a worker thread of its own; the service's end-of-speech events arrive on the
/// library's thread and clear `isSpeaking`.
class SpeechDispatcherSpeaker final : public Speaker {
public:
    struct Options {
        /// A socket path in place of the session's speech-dispatcher (tests).
        std::string socketPath;
        /// Whether the library may start the service when none answers.
        bool autospawn = true;
    };

    explicit SpeechDispatcherSpeaker(Options options);
    ~SpeechDispatcherSpeaker() override;
    SpeechDispatcherSpeaker(const SpeechDispatcherSpeaker&) = delete;
    SpeechDispatcherSpeaker& operator=(const SpeechDispatcherSpeaker&) = delete;

    bool isSpeaking() const override { return speaking_; }
    void speak(const std::string& text) override;

    /// Waits until the texts handed over so far were sent or given up (tests).
    void waitUntilSent() { worker_.waitUntilIdle(10.0); }

private:
    // Worker thread only.
    bool connect();
    void disconnect();
    friend struct SpeakerRegistry;

    const Options options_;
    std::atomic<bool> speaking_{false};
    /// Set when the speaker goes: names still queued are dropped, so that quitting never waits
    /// for a connection to (or the start of) speech-dispatcher.
    std::atomic<bool> closing_{false};
    void* connection_ = nullptr;  // libspeechd's SPDConnection (an unnamed struct)
    int clientID_ = -1;
    dispatch::SerialQueue worker_;  // last: joined before the rest goes
};

}  // namespace quorvel::speech
