#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/speech/Speaker.h"

namespace quorvel::speech {

/// speech-dispatcher through libspeechd, which starts the service when the session has none. The
/// text travels in the library's own protocol, never through a shell. Connecting and sending
/// happen on a worker thread of its own; the service's end-of-speech events arrive on the
/// library's thread and clear `isSpeaking`.
///
/// The library waits for the service's answers without a bound, so a service that hangs, or dies
/// before the end of speech reaches us, would leave the speaker speaking for good. A text that gets
/// no end within `answerTimeout` therefore frees the speaker, and the connection is cut; a lost
/// connection is made again for the next text. The program must ignore SIGPIPE: the library
/// writes to a socket the service may have closed.
class SpeechDispatcherSpeaker final : public Speaker {
public:
    struct Options {
        /// A socket path in place of the session's speech-dispatcher (tests).
        std::string socketPath;
        /// Whether the library may start the service when none answers.
        bool autospawn = true;
        /// How long a text may wait for the end of its speech.
        dispatch::Seconds answerTimeout = 30;
    };

    /// `main` is the queue `speak` is called on; it keeps the bound on each text.
    SpeechDispatcherSpeaker(dispatch::Queue& main, Options options);
    ~SpeechDispatcherSpeaker() override;
    SpeechDispatcherSpeaker(const SpeechDispatcherSpeaker&) = delete;
    SpeechDispatcherSpeaker& operator=(const SpeechDispatcherSpeaker&) = delete;

    bool isSpeaking() const override { return speaking_; }
    void speak(const std::string& text) override;

    /// Waits until the texts handed over so far were sent or given up (tests). False when that
    /// took longer than ten seconds.
    bool waitUntilSent() { return worker_.waitUntilIdle(10.0); }

private:
    struct Attempt;

    // Worker thread only.
    void say(const std::string& text, std::uint64_t request);
    bool connect();
    void disconnect();
    bool givenUp(std::uint64_t request) const { return request <= givenUpThrough_; }

    // Main queue: the bound on `request` has passed.
    void giveUp(std::uint64_t request);
    // Any thread: ends a wait for the service, whatever the worker is doing.
    void cut();

    friend struct SpeakerRegistry;

    dispatch::Queue& main_;
    const Options options_;
    std::atomic<bool> speaking_{false};
    std::atomic<std::uint64_t> lastRequest_{0};
    std::atomic<std::uint64_t> givenUpThrough_{0};
    std::atomic<bool> closing_{false};
    // Work left behind on the main queue finds the speaker gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void* connection_ = nullptr;  // worker only: libspeechd's SPDConnection (an unnamed struct)
    int clientID_ = -1;           // worker only

    std::mutex mutex_;
    // A duplicate of the connection's socket, so another thread can cut it without racing the
    // library's own close; the attempt to connect in progress, which another thread can abandon.
    int socketCopy_ = -1;
    std::shared_ptr<Attempt> attempt_;
    // The last attempt, while it still runs (a hung service keeps it): no other is started then.
    std::weak_ptr<Attempt> lastAttempt_;

    dispatch::SerialQueue worker_;  // last: joined before the rest goes
};

}  // namespace quorvel::speech
