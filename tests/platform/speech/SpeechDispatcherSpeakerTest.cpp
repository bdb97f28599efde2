#include "platform/speech/SpeechDispatcherSpeaker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::speech {
namespace {

/// Plays speech-dispatcher on a socket: answers the client library's protocol, keeps what it was
/// asked to say, and reports the end of speaking when told. Clients are served one after another.
/// A silent one accepts and reads, and never answers: a service that hangs.
class FakeSpeechService {
public:
    explicit FakeSpeechService(const std::string& path, bool silent = false) : path_(path), silent_(silent) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSpeechService() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(writeMutex_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    int clients() const { return clients_; }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    /// The service has no voice to speak with and refuses every text.
    std::atomic<bool> refuseSpeech{false};
    /// The last message has been spoken.
    void finishSpeaking() { send("702-" + std::to_string(messages_.load()) + "\r\n702-7\r\n702 END\r\n"); }

private:
    void send(const std::string& text) {
        std::lock_guard lock(writeMutex_);
        if (client_ >= 0) (void)::write(client_, text.data(), text.size());
    }
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            ++clients_;
            {
                std::lock_guard lock(writeMutex_);
                client_ = client;
            }
            talk(client);
            std::lock_guard lock(writeMutex_);
            client_ = -1;
            ::close(client);
        }
    }
    void talk(int client) {
        std::string buffer;
        bool receiving = false;
        std::string text;
        char chunk[512];
        ssize_t n;
        while ((n = ::read(client, chunk, sizeof chunk)) > 0) {
            if (silent_) continue;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find("\r\n")) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (receiving) {
                    if (line != ".") {
                        text += line;
                        continue;
                    }
                    receiving = false;
                    {
                        std::lock_guard lock(mutex_);
                        texts_.push_back(text);
                    }
                    text.clear();
                    const int id = ++messages_;
                    send("225-" + std::to_string(id) + "\r\n225 OK MESSAGE QUEUED\r\n");
                } else if ((line == "SPEAK" || line == "speak") && refuseSpeech) {
                    send("409 ERR RATE TOO HIGH\r\n");
                } else if (line == "SPEAK" || line == "speak") {
                    receiving = true;
                    send("230 OK RECEIVING DATA\r\n");
                } else if (line.find("CLIENT_ID") != std::string::npos) {
                    send("245-7\r\n245 OK CLIENT ID SENT\r\n");
                } else if (line == "QUIT" || line == "quit") {
                    send("231 HAPPY HACKING\r\n");
                } else {
                    send("200 OK\r\n");
                }
            }
        }
    }

    const std::string path_;
    const bool silent_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> clients_{0};
    int listener_ = -1;
    int client_ = -1;  // under writeMutex_
    std::thread thread_;
    std::mutex mutex_;
    std::mutex writeMutex_;
    std::vector<std::string> texts_;
    std::atomic<int> messages_{0};
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SpeechDispatcherSpeakerTest : public ::testing::Test {
protected:
    // As in the program: the library writes to sockets the service may have closed.
    SpeechDispatcherSpeakerTest() { ::signal(SIGPIPE, SIG_IGN); }

    SpeechDispatcherSpeaker::Options options() const { return {.socketPath = socket, .autospawn = false}; }

    test::TempFolder folder;
    const std::string socket = folder / "speechd.sock";
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
};

TEST_F(SpeechDispatcherSpeakerTest, SpeaksUntilTheServiceReportsTheEnd) {
    FakeSpeechService service{socket};
    SpeechDispatcherSpeaker speaker{main, options()};
    speaker.speak("curl");
    speaker.waitUntilSent();
    EXPECT_EQ(service.texts(), (std::vector<std::string>{"curl"}));
    EXPECT_TRUE(speaker.isSpeaking());
    service.finishSpeaking();
    EXPECT_TRUE(eventually([&] { return !speaker.isSpeaking(); }));
    speaker.speak("wget");
    speaker.waitUntilSent();
    EXPECT_EQ(service.texts(), (std::vector<std::string>{"curl", "wget"}));
}

TEST_F(SpeechDispatcherSpeakerTest, RefusedTextIsSilenceAndDropsNothingLater) {
    // (A missing service takes the same path; libspeechd leaks a string when it cannot connect,
    // which would fail the sanitizer run, so the service here answers and refuses instead.)
    FakeSpeechService service{socket};
    service.refuseSpeech = true;
    SpeechDispatcherSpeaker speaker{main, options()};
    speaker.speak("curl");
    EXPECT_TRUE(speaker.isSpeaking());  // a second name in the same turn is dropped
    speaker.waitUntilSent();
    // Nothing is being said, so the next name must not be dropped for ever.
    EXPECT_FALSE(speaker.isSpeaking());
}

// The service accepts the connection and never answers (it hangs): the library would wait for
// ever. Thirty seconds on, the speaker is free again, and its worker waits no more.
TEST_F(SpeechDispatcherSpeakerTest, AServiceThatNeverAnswersFreesTheSpeakerAfterThirtySeconds) {
    auto silent = std::make_unique<FakeSpeechService>(socket, true);
    SpeechDispatcherSpeaker speaker{main, options()};
    speaker.speak("curl");
    ASSERT_TRUE(eventually([&] { return silent->clients() == 1; }));
    time.advance(29.9);
    EXPECT_TRUE(speaker.isSpeaking());
    time.advance(0.1);
    EXPECT_FALSE(speaker.isSpeaking());
    EXPECT_TRUE(speaker.waitUntilSent());

    // While the service still hangs, the next name waits for nothing.
    speaker.speak("wget");
    EXPECT_TRUE(speaker.waitUntilSent());
    EXPECT_FALSE(speaker.isSpeaking());
    EXPECT_EQ(silent->clients(), 1);

    // The hung service is replaced by one that works: a later name is said.
    silent.reset();
    FakeSpeechService service{socket};
    EXPECT_TRUE(eventually([&] {
        if (!speaker.isSpeaking()) speaker.speak("ssh");
        speaker.waitUntilSent();
        return !service.texts().empty();
    }));
    EXPECT_EQ(service.texts(), std::vector<std::string>{"ssh"});
}

// The service took the name and never reported its end (it died, or dropped it): thirty seconds
// on the speaker is free, and the next name is said on a fresh connection.
TEST_F(SpeechDispatcherSpeakerTest, ANameWhoseEndNeverComesFreesTheSpeakerAfterThirtySeconds) {
    FakeSpeechService service{socket};
    SpeechDispatcherSpeaker speaker{main, options()};
    speaker.speak("curl");
    speaker.waitUntilSent();
    ASSERT_EQ(service.texts(), std::vector<std::string>{"curl"});
    time.advance(30);
    EXPECT_FALSE(speaker.isSpeaking());

    speaker.speak("wget");
    speaker.waitUntilSent();
    EXPECT_EQ(service.texts(), (std::vector<std::string>{"curl", "wget"}));
    EXPECT_EQ(service.clients(), 2);
    EXPECT_TRUE(speaker.isSpeaking());
    service.finishSpeaking();
    EXPECT_TRUE(eventually([&] { return !speaker.isSpeaking(); }));
}

// The service went away between two names (restarted, or ended with the session): the next name
// makes a new connection and is said.
TEST_F(SpeechDispatcherSpeakerTest, ALostConnectionIsMadeAgainForTheNextName) {
    SpeechDispatcherSpeaker speaker{main, options()};
    {
        FakeSpeechService first{socket};
        speaker.speak("curl");
        speaker.waitUntilSent();
        first.finishSpeaking();
        ASSERT_TRUE(eventually([&] { return !speaker.isSpeaking(); }));
    }
    FakeSpeechService second{socket};
    speaker.speak("wget");
    speaker.waitUntilSent();
    EXPECT_EQ(second.texts(), std::vector<std::string>{"wget"});
    EXPECT_TRUE(speaker.isSpeaking());
}

}  // namespace
}  // namespace quorvel::speech
