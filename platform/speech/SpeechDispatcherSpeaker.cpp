/*
 * Speaks texts through libspeechd and tracks whether speech is still going on. speak raises the
 * flag and queues the text; the worker connects on first use and sends it. The library's end or
 * cancel event then reaches SpeakerRegistry, which finds the speaker by client id and clears the
 * flag. A failed send clears it directly.
 */
#include "platform/speech/SpeechDispatcherSpeaker.h"

#include <libspeechd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace quorvel::speech {

/// libspeechd's event callbacks carry no user data, only the connection's client id, so the
/// speakers are found by that id. Events arrive on the library's own thread.
struct SpeakerRegistry {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::size_t, SpeechDispatcherSpeaker*>& speakers() {
        static std::map<std::size_t, SpeechDispatcherSpeaker*> s;
        return s;
    }
    // The lock is held while the speaker is touched, so disconnect cannot remove it midway. Events
    // for an id no longer registered are ignored.
    static void finished(std::size_t, std::size_t clientID, SPDNotificationType) {
        std::lock_guard lock(mutex());
        const auto found = speakers().find(clientID);
        if (found != speakers().end()) found->second->speaking_ = false;
    }
};

SpeechDispatcherSpeaker::SpeechDispatcherSpeaker(Options options)
    : options_(std::move(options)), worker_("com.tarnwyk.quorvel.speech") {}

SpeechDispatcherSpeaker::~SpeechDispatcherSpeaker() {
    closing_ = true;
    worker_.async([this] { disconnect(); });
}

void SpeechDispatcherSpeaker::speak(const std::string& text) {
    // Set before queueing, so isSpeaking is already true when speak returns.
    speaking_ = true;
    worker_.async([this, text] {
        if (closing_) return;
        // A failed send also drops the connection, so the next text opens a new one.
        if (!connect() || spd_say(static_cast<SPDConnection*>(connection_), SPD_MESSAGE, text.c_str()) < 0) {
            // Nothing will be said, so nothing will end: the next name must not wait for it.
            disconnect();
            speaking_ = false;
        }
    });
}

bool SpeechDispatcherSpeaker::connect() {
    if (connection_) return true;
    SPDConnectionAddress address{};
    address.method = SPD_METHOD_UNIX_SOCKET;
    address.unix_socket_name = const_cast<char*>(options_.socketPath.c_str());
    char* error = nullptr;
    SPDConnection* connection = spd_open2("Quorvel", "blocked", nullptr, SPD_MODE_THREADED,
                                          options_.socketPath.empty() ? nullptr : &address, options_.autospawn,
                                          &error);
    std::free(error);
    if (!connection) return false;
    connection->callback_end = &SpeakerRegistry::finished;
    connection->callback_cancel = &SpeakerRegistry::finished;
    // Both events are requested because a cancelled message must clear the flag just as a finished
    // one does.
    spd_set_notification_on(connection, SPD_END);
    spd_set_notification_on(connection, SPD_CANCEL);
    const int id = spd_get_client_id(connection);
    {
        std::lock_guard lock(SpeakerRegistry::mutex());
        SpeakerRegistry::speakers()[static_cast<std::size_t>(id)] = this;
    }
    connection_ = connection;
    clientID_ = id;
    return true;
}

void SpeechDispatcherSpeaker::disconnect() {
    if (!connection_) return;
    {
        // Unregistered before closing, so late events no longer find this speaker. The lock is
        // released before spd_close, leaving the library's thread free to take it meanwhile.
        std::lock_guard lock(SpeakerRegistry::mutex());
        SpeakerRegistry::speakers().erase(static_cast<std::size_t>(clientID_));
    }
    spd_close(static_cast<SPDConnection*>(connection_));
    connection_ = nullptr;
    clientID_ = -1;
}

}  // namespace quorvel::speech
