// The desktop program: monitors each application's traffic, decides which may use the network,
// and shows it all from an icon on the desktop's panel.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QtGlobal>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "main/core/CoalescingEngine.h"
#include "main/shell/app/ApplicationDelegate.h"
#include "main/shell/app/DesktopServices.h"
#include "main/shell/app/QtMainQueue.h"
#include "main/shell/app/ScriptingObject.h"
#include "platform/files/FileSystem.h"
#include "platform/files/InstanceLock.h"
#include "platform/files/XdgPaths.h"
#include "platform/sysext/Autostart.h"
#include "shared/FilterIdentifiers.h"

using namespace quorvel;

namespace {

constexpr const char* kUsage =
    "usage: quorvel [--open-window] [--filter-socket PATH] [--filter-config PATH] [--quorvel-moved]\n"
    "Launching quorvel while it runs opens (or closes) its window; --open-window opens it, at start too.\n";

/// Reads the command line into `options`, before anything needs a display: none to go on, or the
/// status to exit with (`--help`, a bad argument).
std::optional<int> readArguments(int argc, char** argv, shell::DesktopOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc && argv[i + 1][0] == '/';
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if ((arg == "--filter-socket" || arg == "--filter-config") && !hasValue) {
            std::fprintf(stderr, "quorvel: %s needs an absolute path\n%s", argv[i], kUsage);
            return 2;
        } else if (arg == "--filter-socket") {
            options.filterSocketPath = argv[++i];
        } else if (arg == "--filter-config") {
            options.filterConfigurationPath = argv[++i];
        } else if (arg == "--open-window") {
            options.openWindow = true;
        } else if (arg == shell::kMovedArgument) {
            options.arguments.push_back(shell::kMovedArgument);
        } else {
            std::fprintf(stderr, "quorvel: unknown argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return std::nullopt;
}

constexpr const char* kNeedsDisplay = "quorvel: Quorvel needs a graphical session";
constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

/// The display variables that are set, as "NAME=value" after a space each.
std::string displaySettings() {
    std::string settings;
    for (const char* name : kDisplayVariables) {
        const char* value = std::getenv(name);
        if (value && *value) settings.append(" ").append(name).append("=").append(value);
    }
    return settings;
}

QtMessageHandler qtMessageHandler = nullptr;

/// Installed while the application object opens the display. Qt ends a failed attempt with a fatal
/// message that suggests reinstalling, and an abort; its warnings before it say what failed.
void refuseUnopenedDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) return qtMessageHandler(type, context, message);
    std::fprintf(stderr, "%s, and none could be opened (%s).\n", kNeedsDisplay, displaySettings().substr(1).c_str());
    std::fflush(stderr);
    ::_exit(1);
}

/// The folder is made private before anything is written into it.
bool makePrivateFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    return std::filesystem::is_directory(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // Quit requests from the session (logout, Ctrl-C, systemd) arrive as events on the event loop,
    // so they take the same ordered way out as Quit. Blocked before any thread starts.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quitSignals, s);
    ::pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const files::XdgPaths xdg;
    shell::DesktopOptions options{
        .stateFolder = xdg.dataHome() + "/Quorvel",
        .resourceFolder = std::nullopt,
        .executablePath = sysext::runningProgramPath(),
        .filterSocketPath = std::string(kQuorvelSocketPath),
        .filterConfigurationPath = std::string(kQuorvelFilterConfigurationPath),
    };
    options.resourceFolder = findResourceFolder(options.executablePath, files::RealFileSystem::shared());
    if (const auto status = readArguments(argc, argv, options)) return *status;

    // Started where no desktop runs (a console, ssh, a service), the program says what it needs.
    if (displaySettings().empty()) {
        std::fprintf(stderr, "%s: neither DISPLAY nor WAYLAND_DISPLAY is set.\n", kNeedsDisplay);
        return 1;
    }
    qtMessageHandler = qInstallMessageHandler(refuseUnopenedDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtMessageHandler);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Quorvel");
    QApplication::setDesktopFileName(kQuorvelApplicationID.data());

    // One instance per user: two would overwrite each other's state file.
    if (!makePrivateFolder(options.stateFolder)) {
        std::fprintf(stderr, "quorvel: cannot make the folder %s\n", options.stateFolder.c_str());
        return 1;
    }
    const std::string lockPath = options.stateFolder + "/quorvel.lock";
    auto lock = files::InstanceLock::take(lockPath);
    // The copy a move started runs while the program that moved it is still quitting: it waits
    // (10 s at most) for that one's lock rather than asking it to open its window.
    const bool moved = std::ranges::find(options.arguments, shell::kMovedArgument) != options.arguments.end();
    for (int tries = 0; !lock && moved && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (auto again = files::InstanceLock::take(lockPath)) lock.emplace(std::move(*again));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!lock) {
        if (shell::askRunningInstanceToReopen(bus, options.openWindow)) return 0;
        std::fputs("quorvel: Quorvel is already running for this user.\n", stderr);
        return 0;
    }

    shell::QtMainQueue main;
    shell::DesktopServices services(main, options);
    shell::ApplicationDelegate delegate(services);
    shell::ApplicationBusObject busObject([&delegate] { delegate.applicationShouldHandleReopen(); },
                                          [&services] { services.showWindow(); });
    if (!busObject.registerOn(bus)) {
        std::fputs("quorvel: no session bus, or another program holds the name com.tarnwyk.Quorvel: scripting is "
                   "off, and launching quorvel again cannot open its window.\n",
                   stderr);
    }

    const int signalFd = ::signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (signalFd >= 0) {
        quitNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, [signalFd] {
            signalfd_siginfo info;
            // exit, not quit: quit gives way to a window that refuses to close (an open alert), and
            // the session does not wait.
            while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) QApplication::exit(0);
        });
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });

    main.async([&] {
        delegate.applicationDidFinishLaunching();
        busObject.setProperties(*services.scripting(), services.notificationCenter());
    });
    QApplication::exec();
    delegate.applicationWillTerminate();
    // The quit sequence has written the state and handed the filter its last policy, waiting for
    // both. What is left would only wait: Qt's teardown joins the host lookups it started, which
    // it cannot cancel, and a name server that never answers holds one for the resolver's whole
    // time-out. The session expects the program gone at once.
    std::fflush(nullptr);
    ::_exit(0);
}
