// Drives the filter service the way the application does (systemd's D-Bus interface, polkit asking
// for a password), answering the password prompt from a text agent of its own. Run inside the
// throw-away system of the systemd suite, as a user with a session. Prints one line per event:
//   approval-pending | activated | deactivated | configuration-saved | configuration-removed |
//   failed: TEXT
// and exits 0 when every step succeeded, 1 otherwise.

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/EventLoop.h"
#include "platform/sysext/SystemdFilterService.h"
#include "shared/FilterIdentifiers.h"

namespace {

using namespace quorvel;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// polkit's text agent for this process, on a terminal of its own, typing `password` at every
// prompt. Registration is awaited, so the first request already finds it.
class TextAgent {
public:
    explicit TextAgent(std::string password) : password_(std::move(password)) {}
    /// What the agent wrote on its terminal (after the reader is stopped).
    std::string transcript() const { return transcript_; }
    ~TextAgent() { stop(); }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    bool start() {
        int notify[2];
        if (::pipe(notify) != 0) return false;
        const std::string target = std::to_string(::getpid());
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(notify[0]);
            const std::string fd = std::to_string(notify[1]);
            ::execl("/usr/bin/pkttyagent", "pkttyagent", "--process", target.c_str(), "--notify-fd", fd.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(notify[1]);
        char byte;
        const bool registered = ::read(notify[0], &byte, 1) >= 0;  // closed (EOF) once registered
        ::close(notify[0]);
        reader_ = std::thread([this] { answerPrompts(); });
        return registered;
    }

private:
    void answerPrompts() {
        std::string seen;
        char buffer[512];
        while (!stop_) {
            const auto n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            seen.append(buffer, static_cast<std::size_t>(n));
            transcript_.append(buffer, static_cast<std::size_t>(n));
            // One answer per prompt; anything before the prompt (the action's message) is skipped.
            for (auto at = seen.find("assword:"); at != std::string::npos; at = seen.find("assword:")) {
                seen.erase(0, at + 8);
                waitForEchoOff();
                const std::string line = password_ + "\n";
                if (::write(master_, line.data(), line.size()) < 0) return;
            }
        }
    }

    // The agent turns echo off after printing its prompt and drops what was typed before: an
    // answer sent earlier would be lost.
    void waitForEchoOff() const {
        for (int i = 0; i < 500; ++i) {
            termios mode{};
            if (::tcgetattr(master_, &mode) != 0 || !(mode.c_lflag & ECHO)) return;
            ::usleep(10000);
        }
    }

    std::string password_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::string transcript_;
};

// Hears one request and hands its outcome on.
class Delegate final : public sysext::ExtensionRequestDelegate {
public:
    explicit Delegate(std::function<void(std::optional<std::string> error)> done) : done_(std::move(done)) {}
    sysext::ReplacementAction actionForReplacing(const std::string&, const std::string&) override {
        return sysext::ReplacementAction::replace;
    }
    void requestNeedsUserApproval() override { say("approval-pending"); }
    void requestDidFinish(int) override { done_(std::nullopt); }
    void requestDidFail(const std::string& text) override { done_(text); }

private:
    std::function<void(std::optional<std::string> error)> done_;
};

int usage() {
    std::fputs("usage: quorvel-filter-service-client activate|remove PASSWORD\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string command = argv[1];
    if (command != "activate" && command != "remove") return usage();

    TextAgent agent(argv[2]);
    if (!agent.start()) {
        say("failed: the text agent did not start");
        return 1;
    }
    dispatch::EventLoop loop;
    auto options = sysext::SystemdFilterService::installedOptions();
    options.callTimeout = 20.0;
    sysext::SystemdFilterService service(loop, options);
    const std::string id(quorvel::kQuorvelExtensionBundleID);

    int status = 1;
    // Each step runs when the one before it succeeded; the first failure ends the run.
    auto then = [&](const char* success, std::function<void()> next) {
        return [&, success, next](std::optional<std::string> error) {
            if (error) {
                say("failed: " + *error);
                loop.stop();
                return;
            }
            say(success);
            if (next) {
                next();
            } else {
                status = 0;
                loop.stop();
            }
        };
    };
    std::shared_ptr<Delegate> delegate;
    if (command == "activate") {
        delegate = std::make_shared<Delegate>(then("activated", [&] {
            service.save(sysext::quorvelFilterConfiguration(true), then("configuration-saved", nullptr));
        }));
        service.submitActivation(id, delegate);
    } else {
        delegate = std::make_shared<Delegate>(then("deactivated", nullptr));
        service.remove(then("configuration-removed", [&] { service.submitDeactivation(id, delegate); }));
    }
    loop.run();
    if (status != 0) {
        agent.stop();
        std::fprintf(stderr, "the text agent's terminal:\n%s\n", agent.transcript().c_str());
    }
    return status;
}
