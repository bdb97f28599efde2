#include "platform/speech/SpeechDispatcherSpeaker.h"

#include <fcntl.h>
#include <libspeechd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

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
    static void finished(std::size_t, std::size_t clientID, SPDNotificationType) {
        std::lock_guard lock(mutex());
        const auto found = speakers().find(clientID);
        if (found != speakers().end()) found->second->speaking_ = false;
    }
};

/// One opening of a connection. The library's opening cannot be cut (its socket is not known until
/// it returns), so it runs on a thread of its own that the worker waits for; a worker that stops
/// waiting leaves the thread to close what it opens, whenever that is.
struct SpeechDispatcherSpeaker::Attempt {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    SPDConnection* connection = nullptr;

    bool hasFinished() {
        const std::lock_guard lock(mutex);
        return finished;
    }
    void abandon() {
        const std::lock_guard lock(mutex);
        abandoned = true;
        changed.notify_all();
    }
};

namespace {

SPDConnection* openConnection(const std::string& socketPath, bool autospawn) {
    SPDConnectionAddress address{};
    address.method = SPD_METHOD_UNIX_SOCKET;
    address.unix_socket_name = const_cast<char*>(socketPath.c_str());
    char* error = nullptr;
    SPDConnection* connection = spd_open2("Quorvel", "blocked", nullptr, SPD_MODE_THREADED,
                                          socketPath.empty() ? nullptr : &address, autospawn, &error);
    std::free(error);
    return connection;
}

}  // namespace

SpeechDispatcherSpeaker::SpeechDispatcherSpeaker(dispatch::Queue& main, Options options)
    : main_(main), options_(std::move(options)), worker_("com.tarnwyk.quorvel.speech") {}

SpeechDispatcherSpeaker::~SpeechDispatcherSpeaker() {
    closing_ = true;
    cut();
    worker_.async([this] { disconnect(); });
}

void SpeechDispatcherSpeaker::speak(const std::string& text) {
    speaking_ = true;
    const std::uint64_t request = ++lastRequest_;
    main_.asyncAfter(options_.answerTimeout, [this, alive = std::weak_ptr<bool>(alive_), request] {
        if (alive.lock()) giveUp(request);
    });
    worker_.async([this, text, request] { say(text, request); });
}

void SpeechDispatcherSpeaker::giveUp(std::uint64_t request) {
    // A later text has a bound of its own; an earlier one that ended is no reason to cut.
    if (request != lastRequest_ || !speaking_) return;
    givenUpThrough_ = request;
    speaking_ = false;
    cut();
}

void SpeechDispatcherSpeaker::cut() {
    const std::lock_guard lock(mutex_);
    // The library's reader sees the end of the stream and wakes whoever waits for an answer.
    if (socketCopy_ >= 0) ::shutdown(socketCopy_, SHUT_RDWR);
    if (attempt_) attempt_->abandon();
}

void SpeechDispatcherSpeaker::say(const std::string& text, std::uint64_t request) {
    // A connection that worked before may have been lost since (the service ended, or the bound
    // cut it): it is made again once for the same text.
    for (int tries = 0; tries < 2 && !closing_ && !givenUp(request); ++tries) {
        const bool fresh = connection_ == nullptr;
        if (!connect()) break;
        if (givenUp(request)) return;
        if (spd_say(static_cast<SPDConnection*>(connection_), SPD_MESSAGE, text.c_str()) >= 0) return;
        disconnect();
        if (fresh) break;
    }
    // Nothing will be said, so nothing will end: the next name must not wait for it.
    if (request == lastRequest_) speaking_ = false;
}

bool SpeechDispatcherSpeaker::connect() {
    if (connection_) return true;
    auto attempt = std::make_shared<Attempt>();
    {
        const std::lock_guard lock(mutex_);
        // An earlier attempt that still waits for the service: it hangs, and another would too.
        if (const auto last = lastAttempt_.lock(); last && !last->hasFinished()) return false;
        attempt_ = attempt;
        lastAttempt_ = attempt;
    }
    try {
        std::thread([attempt, path = options_.socketPath, autospawn = options_.autospawn] {
            SPDConnection* connection = openConnection(path, autospawn);
            std::unique_lock lock(attempt->mutex);
            attempt->finished = true;
            if (attempt->abandoned) {
                lock.unlock();
                if (connection) spd_close(connection);
                return;
            }
            attempt->connection = connection;
            attempt->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        const std::lock_guard lock(mutex_);
        attempt_.reset();
        return false;
    }
    SPDConnection* connection = nullptr;
    {
        std::unique_lock lock(attempt->mutex);
        attempt->changed.wait(lock, [&] { return attempt->finished || attempt->abandoned; });
        // Unfinished, it is left to its thread to close what it opens.
        if (attempt->finished) connection = attempt->connection;
    }
    {
        const std::lock_guard lock(mutex_);
        attempt_.reset();
        if (connection) socketCopy_ = ::fcntl(connection->socket, F_DUPFD_CLOEXEC, 0);
    }
    if (!connection) return false;
    connection_ = connection;
    connection->callback_end = &SpeakerRegistry::finished;
    connection->callback_cancel = &SpeakerRegistry::finished;
    if (closing_ || spd_set_notification_on(connection, SPD_END) != 0 ||
        spd_set_notification_on(connection, SPD_CANCEL) != 0) {
        disconnect();
        return false;
    }
    const int id = spd_get_client_id(connection);
    {
        std::lock_guard lock(SpeakerRegistry::mutex());
        SpeakerRegistry::speakers()[static_cast<std::size_t>(id)] = this;
    }
    clientID_ = id;
    return true;
}

void SpeechDispatcherSpeaker::disconnect() {
    if (!connection_) return;
    if (clientID_ >= 0) {
        std::lock_guard lock(SpeakerRegistry::mutex());
        SpeakerRegistry::speakers().erase(static_cast<std::size_t>(clientID_));
    }
    {
        const std::lock_guard lock(mutex_);
        if (socketCopy_ >= 0) ::close(socketCopy_);
        socketCopy_ = -1;
    }
    spd_close(static_cast<SPDConnection*>(connection_));
    connection_ = nullptr;
    clientID_ = -1;
}

}  // namespace quorvel::speech
