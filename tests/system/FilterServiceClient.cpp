// Drives the filter service through the application's own controller (which goes through systemd's
// D-Bus interface, polkit asking for a password), answering the password prompt from a text agent
// of its own. Run inside the throw-away system of the systemd suite, as a user with a session.
// Prints one line per event:
//   found: active|not active | approval-pending | alert: TEXT | activated | removed | failed: TEXT
// and exits 0 when the command succeeded, 1 otherwise.

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include "main/core/QuorvelStore.h"
#include "main/engines/FirewallEngine.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/dispatch/EventLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"
#include "platform/sysext/SystemdFilterService.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"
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

// Alerts have no one to answer them here: each is printed and gets its default button.
class PrintingAlerts final : public engines::AlertPresenter {
public:
    std::size_t runModal(const engines::Alert& alert) override {
        say("alert: " + alert.messageText);
        return 0;
    }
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
    char folder[] = "/tmp/quorvel-client-XXXXXX";
    if (!::mkdtemp(folder)) {
        say("failed: no state folder");
        return 1;
    }

    dispatch::EventLoop loop;
    dispatch::SerialQueue saveQueue{"client-save"};
    dispatch::SerialQueue sendQueue{"com.tarnwyk.quorvel.nefirewall"};
    xpc::IoThread io{"client-io"};
    LocalCalendar calendar;
    NotificationCenter center;
    QuorvelStore store(StoreEnvironment{
        .main = loop,
        .saveQueue = saveQueue,
        .calendar = calendar,
        .notificationCenter = center,
        .fileSystem = files::RealFileSystem::shared(),
        .fileWriter = files::RealFileWriter::shared(),
        .stateFolder = folder,
        .resourceFolder = std::nullopt,
    });
    auto options = sysext::SystemdFilterService::installedOptions();
    options.callTimeout = 20.0;
    sysext::SystemdFilterService service(loop, options);
    PrintingAlerts alerts;
    auto engine = engines::FirewallEngine::create({
        .main = loop,
        .queue = sendQueue,
        .store = store,
        .notificationCenter = center,
        .filterConfiguration = service,
        .extensionManager = service,
        .alerts = alerts,
        .makeConnection =
            [&] {
                return xpc::SocketConnection::client(io.loop(), options.socketPath, xpc::serverUidCheck(0));
            },
        // Acting for the installed application, whose folder the controller insists on. The service
        // itself refuses this program's connections: it is not the application's file.
        .executablePath = std::string(kQuorvelBundleFolder) + "/bin/quorvel",
    });
    store.setFirewall(engine.get());

    int status = 1;
    bool started = false;
    bool toldPending = false;
    auto finished = [&](const char* success) {
        return [&, success](bool ok, std::optional<std::string> message) {
            if (ok) {
                say(success);
                status = 0;
            } else {
                say("failed: " + message.value_or("no reason given"));
            }
            loop.stop();
        };
    };
    // The controller first looks at what is installed; the command runs once it has.
    center.observe(NotificationName::quorvelStateDidChange, [&](const auto&) {
        if (engine->status() == engines::FirewallEnforcementStatus::needsHelperUpgrade() && !toldPending) {
            toldPending = true;
            say("approval-pending");
        }
        if (started) return;
        started = true;
        say(std::string("found: ") + (engine->isAuthorizedForPF() ? "active" : "not active"));
        if (command == "activate") engine->requestAuthorization(finished("activated"));
        else engine->uninstallHelper(finished("removed"));
    });
    loop.run();

    engine.reset();
    sendQueue.waitUntilIdle(5);
    saveQueue.waitUntilIdle(5);
    std::filesystem::remove_all(folder);
    if (status != 0) {
        agent.stop();
        std::fprintf(stderr, "the text agent's terminal:\n%s\n", agent.transcript().c_str());
    }
    return status;
}
