/*
 * Builds the program's services and wires them to one another, one call per service. The store
 * comes first, because the engines, the status item and the windows are built on it; the engines
 * are then registered back with the store as raw pointers. Services that may not exist yet are
 * reached through lambdas that test the pointer when they run, which lets the windows be built
 * before the scheduler, the update checker and the hotkey. Stopping and destroying are separate:
 * the stop calls quiet the engines at quit, and the destructor releases them in dependency order.
 */
#include "main/shell/app/DesktopServices.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>

#include "main/shell/about/AppIcon.h"
#include "main/shell/update/BuildInfo.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"
#include "platform/process/DetachedProcess.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"
#include "shared/FilterIdentifiers.h"

namespace quorvel::shell {

DesktopServices::DesktopServices(dispatch::Queue& main, DesktopOptions options)
    : main_(main), options_(std::move(options)) {}

// Static, so it can be passed as a plain function to the popover actions and the update window
// without tying them to this object.
void DesktopServices::quit() { QCoreApplication::quit(); }

DesktopServices::~DesktopServices() {
    // The windows go first: their callbacks reach into the firewall, hotkey, sound and update
    // members, and they were given the icons of statusItem_.
    windows_.reset();
    mover_.reset();
    hotkey_.reset();
    // Every engine goes before the store it reads, and the store no longer calls those that went.
    traffic_.reset();
    // The store is missing when the object is destroyed before makeStore ran.
    if (store_) {
        store_->setScheduler(nullptr);
        store_->setNotifications(nullptr);
        store_->setFirewall(nullptr);
    }
    // The scheduler was built on *clockJumps_, so it has to go before it.
    scheduler_.reset();
    clockJumps_.reset();
    network_.reset();
    statusItem_.reset();
    notifications_.reset();
    firewall_.reset();
}

void DesktopServices::log(const std::string& line) const { std::fprintf(stderr, "quorvel: %s\n", line.c_str()); }

void DesktopServices::makeStore() {
    // Saves run on saveQueue_, which is declared before store_ and therefore outlives it.
    store_ = std::make_unique<QuorvelStore>(StoreEnvironment{
        .main = main_,
        .saveQueue = saveQueue_,
        .calendar = calendar_,
        .notificationCenter = center_,
        .fileSystem = files::RealFileSystem::shared(),
        .fileWriter = files::RealFileWriter::shared(),
        .stateFolder = options_.stateFolder,
        .resourceFolder = options_.resourceFolder,
        .log = [this](const std::string& line) { log(line); },
    });
    scripting_ = std::make_unique<ScriptingProperties>(*store_);
}

void DesktopServices::makeFirewallEngine() {
    auto serviceOptions = sysext::SystemdFilterService::installedOptions();
    serviceOptions.configurationPath = options_.filterConfigurationPath;
    serviceOptions.socketPath = options_.filterSocketPath;
    // This one object plays two roles for the engine below, filter configuration and extension
    // manager, and must exist before the engine is created.
    filterService_ = std::make_unique<sysext::SystemdFilterService>(main_, serviceOptions);
    firewall_ = engines::FirewallEngine::create({
        .main = main_,
        .queue = firewallQueue_,
        .store = *store_,
        .notificationCenter = center_,
        .filterConfiguration = *filterService_,
        .extensionManager = *filterService_,
        .alerts = alerts_,
        .makeConnection =
            [this] {
                // Only root may serve the filter socket.
                return xpc::SocketConnection::client(filterIo_.loop(), options_.filterSocketPath,
                                                     xpc::serverUidCheck(0));
            },
        .executablePath = options_.executablePath,
    });
    // The store gets a bare pointer while firewall_ keeps the ownership; the destructor clears the
    // pointer before it releases the engine.
    store_->setFirewall(firewall_.get());
}

void DesktopServices::makeStatusItem() {
    // The scheduler starts after the status item: its calls look the engines up when they run.
    PopoverEngines popoverEngines{
        .firewallStatus =
            [this] { return firewall_ ? firewall_->status() : engines::FirewallEnforcementStatus::monitoringOnly(); },
        .canActivateFilter = [this] { return firewall_ && firewall_->canActivate(); },
        .requestAuthorization =
            [this](PopoverEngines::AuthorizationDone done) {
                // Without an engine the request is dropped and done is not called from here.
                if (firewall_) firewall_->requestAuthorization(std::move(done));
            },
        .toggleSchedulerSuspend =
            [this] {
                // Does nothing until the scheduler exists, which can be well after launch because
                // its start waits for the network.
                if (scheduler_) scheduler_->toggleSuspend();
            },
        .alerts = &alerts_,
    };
    // The order matters in both directions: the windows need the icons of the status item, so it
    // is built first, and its popover actions come from the windows, so they are set afterwards.
    statusItem_ = std::make_unique<StatusBarController>(*store_, center_, main_, std::move(popoverEngines));
    windows_ = std::make_unique<DesktopWindows>(DesktopWindowsDependencies{
        .main = main_,
        .store = *store_,
        .center = center_,
        .calendar = calendar_,
        .alerts = alerts_,
        .links = urlOpener_,
        .icons = statusItem_->icons(),
        .firewall = [this] { return firewall_.get(); },
        .checkForUpdates =
            [this](bool userInitiated) {
                // The update checker is created later in the launch sequence, so a request that
                // arrives earlier has no effect.
                if (updateChecker_) updateChecker_->checkForUpdates(userInitiated);
            },
        .syncHotkey =
            [this] {
                syncHotkeyWithSettings();
                // No null test is needed here: the call above creates the hotkey manager when it
                // is missing.
                return hotkey_->state();
            },
        .hotkeyState = [this] { return hotkey_ ? hotkey_->state() : HotkeyState::off; },
        .playSound =
            [this](const std::string& eventID) {
                if (sounds_) sounds_->play(eventID);
            },
        .queryNotificationServer =
            [this](std::function<void(bool)> done) {
                if (notificationServer_) notificationServer_->queryServer(std::move(done));
                else done(false);
            },
    });
    statusItem_->setPopoverActions(windows_->popoverActions(&DesktopServices::quit));
    QApplication::setWindowIcon(AppIcon::icon());
    // Without a tray the window is the only way in: it shows at once, as an ordinary window.
    if (options_.openWindow || !StatusBarController::hasTray()) statusItem_->showWindow();
}

void DesktopServices::togglePopover() {
    // A second launch can arrive before the status item exists; it is then ignored.
    if (!statusItem_) return;
    // Launched again without a tray: the window comes back, it never closes.
    if (StatusBarController::hasTray()) {
        statusItem_->togglePopover();
    } else {
        statusItem_->showWindow();
    }
}

void DesktopServices::showWindow() {
    if (statusItem_) statusItem_->showWindow();
}

void DesktopServices::startTrafficEngine() {
    // Built from the inside out: the store access and the counters come first, then the source
    // that combines the counters, then the engine that is handed references to them.
    trafficStore_ = std::make_unique<engines::StoreTrafficAccess>(*store_);
    // The filter service counts every protocol when it runs; this program's own counter stands in.
    serviceCounters_ = std::make_unique<engines::FilterTrafficCounters>(
        [firewall = std::weak_ptr<engines::FirewallEngine>(firewall_)]() -> std::shared_ptr<xpc::Connection> {
            // The weak pointer keeps this callback from prolonging the engine's life, while the
            // locked copy holds the engine for the duration of the call. Once the engine is gone
            // the answer is a null connection.
            const auto engine = firewall.lock();
            return engine ? engine->connection() : nullptr;
        });
    trafficSample_ = std::make_unique<engines::ServiceTrafficSource>(*serviceCounters_, counters_, pollQueue_.clock());
    // Dereferences firewall_, so makeFirewallEngine must have run before this.
    traffic_ = std::make_unique<engines::TrafficEngine>(engines::TrafficEngine::Dependencies{
        .pollQueue = pollQueue_,
        .mainQueue = main_,
        .source = *trafficSample_,
        .running = running_,
        .store = *trafficStore_,
        .firewall = *firewall_,
        .ownPID = static_cast<std::int32_t>(::getpid()),
    });
    traffic_->start();
}

void DesktopServices::stopTrafficEngine() {
    if (traffic_) traffic_->stop();
}

void DesktopServices::clearAllRulesOnQuit() {
    if (firewall_) firewall_->clearAllRulesOnQuit();
}

void DesktopServices::cleanOnQuit() {
    if (store_) store_->cleanOnQuit();
}

void DesktopServices::waitForFinalSave() {
    // Has to follow cleanOnQuit, which queues the save that is waited for here.
    if (store_) store_->waitForSaves(options_.finalSaveSlowAfter);
}

void DesktopServices::makeNotificationEngine() {
    // Server, sound player and speaker are created before the engine, which is handed references
    // to all three.
    notificationServer_ = std::make_unique<notify::FreedesktopNotifications>(main_, notify::FreedesktopNotifications::Options{});
    sounds_ = std::make_unique<sound::CanberraSoundPlayer>(sound::CanberraSoundPlayer::Options{});
    speaker_ = std::make_unique<speech::SpeechDispatcherSpeaker>(main_, speech::SpeechDispatcherSpeaker::Options{});
    notifications_ = std::make_unique<engines::NotificationEngine>(engines::NotificationEngine::Dependencies{
        .main = main_,
        .store = *store_,
        .notificationCenter = center_,
        .server = *notificationServer_,
        .sound = *sounds_,
        .speaker = *speaker_,
    });
    // From here on the store can reach the engine; the pointer is cleared again in the destructor.
    store_->setNotifications(notifications_.get());
}

void DesktopServices::startNetworkMonitor() {
    // Must run before startScheduler, which otherwise finds no monitor and starts the scheduler
    // without waiting for a network report.
    network_ = std::make_unique<engines::SystemNetworkMonitor>(main_, *store_);
    network_->monitor().start();
}

void DesktopServices::checkForUpdatesIfDue() {
    updateFetcher_ = std::make_unique<QtFeedFetcher>(QtFeedFetcher::Options{});
    updateDefaults_ = std::make_unique<SettingsUpdateDefaults>();
    // The fetcher and the defaults are members because the checker is handed references to them
    // and works on after this call returns.
    updateChecker_ = std::make_unique<UpdateChecker>(UpdateChecker::Dependencies{
        .main = main_,
        .fetcher = *updateFetcher_,
        .defaults = *updateDefaults_,
        .alerts = alerts_,
        .links = urlOpener_,
        .updateHost = std::string(BuildInfo::updateHost()),
        .running = {std::string(BuildInfo::shortVersion()), std::string(BuildInfo::buildNumber())},
        .showChecking = [this](bool checking) { updateChecking_.setShown(checking); },
    });
    updateChecker_->checkInBackgroundIfDue();
}

void DesktopServices::startScheduler() {
    // The first evaluation records whether filtering was on before a window that is in force at
    // launch; the store must know the network by then, or a network that turns filtering on (a
    // metered one, one remembered as on) would be recorded as "off" and switched off at the end.
    const auto start = [this] {
        if (schedulerStopped_) return;  // the first report came only once quitting had begun
        clockJumps_ = std::make_unique<wallclock::LinuxClockJumps>(main_, wallclock::LinuxClockJumps::Options{});
        scheduler_ = std::make_unique<engines::SchedulerEngine>(engines::SchedulerEngine::Dependencies{
            .main = main_,
            .store = *store_,
            .calendar = calendar_,
            .notificationCenter = center_,
            .clockJumps = *clockJumps_,
        });
        // Registered before start, so the store already knows the scheduler when its first
        // evaluation runs.
        store_->setScheduler(scheduler_.get());
        scheduler_->start();
    };
    // The start may happen long after this function has returned, so scheduler_ can still be null
    // while the rest of the program is running.
    if (network_) network_->monitor().whenNetworkKnown(start);
    else start();
}

void DesktopServices::stopScheduler() {
    // Set even when no scheduler exists: a start still waiting for the network then returns early
    // instead of creating an engine during quit.
    schedulerStopped_ = true;
    if (scheduler_) scheduler_->stop();
}

void DesktopServices::syncHotkeyWithSettings() {
    // Runs at launch and again whenever the windows ask for a synchronisation; the grab and the
    // manager are created the first time and reused afterwards.
    if (!hotkey_) {
        hotkeyGrab_ = std::make_unique<QtX11Hotkey>();
        hotkey_ = std::make_unique<GlobalHotkeyManager>(main_, *store_, *hotkeyGrab_,
                                                        [this](const std::string& line) { log(line); });
    }
    hotkey_->syncWithSettings();
}

void DesktopServices::commitPendingEdits() {
    if (windows_) windows_->commitPendingEdits();
}

void DesktopServices::unregisterHotkey() {
    if (hotkey_) hotkey_->unregisterHotkey();
}

void DesktopServices::offerMoveIfNeeded() {
    // The queue is created before the mover, which is handed a reference to it for its work.
    moveQueue_ = std::make_unique<dispatch::SerialQueue>("com.quorvel.move");
    mover_ = std::make_unique<AppMover>(AppMoverEnvironment{
        .main = main_,
        .work = *moveQueue_,
        .store = *store_,
        .alerts = alerts_,
        .installer = installer_,
        .destination = std::string(kQuorvelBundleFolder),
        .relaunch = process::startDetached,
        .terminate = [] { QCoreApplication::quit(); },
        .log = [this](const std::string& line) { log(line); },
    });
    // The bundle is derived from the running program's path, and the original arguments go along
    // with the request.
    mover_->promptMoveToApplicationsIfNeeded(movableBundleOf(options_.executablePath, files::RealFileSystem::shared()),
                                             options_.arguments);
}

void DesktopServices::stopNetworkMonitor() {
    if (network_) network_->monitor().stop();
}

}  // namespace quorvel::shell
