#include "platform/speech/SpeechDispatcherSpeaker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace quorvel::speech {
namespace {

/// Plays speech-dispatcher on a socket: answers the client library's protocol, keeps what it was
/// asked to say, and reports the end of speaking when told.
class FakeSpeechService {
public:
    explicit FakeSpeechService(const std::string& path) {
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
        ::shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        if (client_ >= 0) ::close(client_);
    }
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
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        std::string buffer;
        bool receiving = false;
        std::string text;
        char chunk[512];
        ssize_t n;
        while ((n = ::read(client_, chunk, sizeof chunk)) > 0) {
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

    int listener_ = -1;
    std::atomic<int> client_{-1};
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

TEST(SpeechDispatcherSpeakerTest, SpeaksUntilTheServiceReportsTheEnd) {
    test::TempFolder folder;
    FakeSpeechService service{folder / "speechd.sock"};
    SpeechDispatcherSpeaker speaker{{.socketPath = folder / "speechd.sock", .autospawn = false}};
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

TEST(SpeechDispatcherSpeakerTest, RefusedTextIsSilenceAndDropsNothingLater) {
    // (A missing service takes the same path; libspeechd leaks a string when it cannot connect,
    // which would fail the sanitizer run, so the service here answers and refuses instead.)
    test::TempFolder folder;
    FakeSpeechService service{folder / "speechd.sock"};
    service.refuseSpeech = true;
    SpeechDispatcherSpeaker speaker{{.socketPath = folder / "speechd.sock", .autospawn = false}};
    speaker.speak("curl");
    EXPECT_TRUE(speaker.isSpeaking());  // a second name in the same turn is dropped
    speaker.waitUntilSent();
    // Nothing is being said, so the next name must not be dropped for ever.
    EXPECT_FALSE(speaker.isSpeaking());
}

}  // namespace
}  // namespace quorvel::speech
