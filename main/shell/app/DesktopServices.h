#pragma once

#include <memory>
#include <optional>
#include <string>

#include "main/core/NotificationCenter.h"
#include "main/core/QuorvelStore.h"
#include "main/engines/FirewallEngine.h"
#include "main/engines/NotificationEngine.h"
#include "main/engines/ServiceTrafficSource.h"
#include "main/engines/SchedulerEngine.h"
#include "main/engines/SystemNetworkMonitor.h"
#include "main/engines/StoreTrafficAccess.h"
#include "main/engines/TrafficEngine.h"
#include "main/engines/TrafficSources.h"
#include "main/shell/app/ApplicationDelegate.h"
#include "main/shell/app/DesktopWindows.h"
#include "main/shell/app/QtAlertPresenter.h"
#include "main/shell/app/ScriptingProperties.h"
#include "main/shell/app/UpdateCheckingWindow.h"
#include "main/shell/status/StatusBarController.h"
#include "main/shell/update/QtFeedFetcher.h"
#include "main/shell/update/UpdateChecker.h"
#include "main/shell/system/AppMover.h"
#include "main/shell/system/GlobalHotkeyManager.h"
#include "main/shell/system/QtX11Hotkey.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/install/BundleInstaller.h"
#include "platform/notify/FreedesktopNotifications.h"
#include "platform/sound/CanberraSoundPlayer.h"
#include "platform/speech/SpeechDispatcherSpeaker.h"
#include "platform/sysext/SystemdFilterService.h"
#include "platform/wallclock/LinuxClockJumps.h"
#include "platform/xpc/IoThread.h"

namespace quorvel::shell {

/// Where the running program finds its state and the filter service.
struct DesktopOptions {
    /// The folder of "state.json".
    std::string stateFolder;
    std::optional<std::string> resourceFolder;
    /// The running program's resolved path.
    std::string executablePath;
    /// The command-line arguments, without the program's name.
    std::vector<std::string> arguments = {};
    std::string filterSocketPath;
    std::string filterConfigurationPath;
    /// After how long quitting says that the final save is slow; it waits for it all the same.
    dispatch::Seconds finalSaveSlowAfter = 3.0;
    /// Open the window at start even where a tray shows the icon (the desktop entry asks so).
    bool openWindow = false;
};

/// The application's real services, created and started in the order the delegate calls them.
class DesktopServices final : public ApplicationServices {
public:
    DesktopServices(dispatch::Queue& main, DesktopOptions options);
    ~DesktopServices() override;

    void makeStore() override;
    void makeNotificationEngine() override;
    void makeFirewallEngine() override;
    void makeStatusItem() override;
    void startNetworkMonitor() override;
    void startScheduler() override;
    void startTrafficEngine() override;
    void syncHotkeyWithSettings() override;
    void checkForUpdatesIfDue() override;
    void offerMoveIfNeeded() override;

    void togglePopover() override;
    /// Shows the window, or brings it back to the front (a launch from the desktop's menu).
    void showWindow();

    void commitPendingEdits() override;
    void unregisterHotkey() override;
    void stopTrafficEngine() override;
    void stopScheduler() override;
    void stopNetworkMonitor() override;
    void clearAllRulesOnQuit() override;
    void cleanOnQuit() override;
    void waitForFinalSave() override;

    /// Once the store exists.
    ScriptingProperties* scripting() { return scripting_.get(); }
    NotificationCenter& notificationCenter() { return center_; }
    /// Once the launch check was considered.
    UpdateChecker* updateChecker() { return updateChecker_.get(); }
    /// Once the hotkey was first synchronised: its state, and the synchronisation after a change of
    /// the setting.
    GlobalHotkeyManager* hotkey() { return hotkey_.get(); }

private:
    void log(const std::string& line) const;
    /// What Ctrl+Q in any window and "Quit" in the popover do.
    static void quit();

    dispatch::Queue& main_;
    const DesktopOptions options_;
    LocalCalendar calendar_;
    NotificationCenter center_;
    QtAlertPresenter alerts_;

    // Each queue and thread is declared before what works on it, so it is joined after.
    dispatch::SerialQueue saveQueue_{"com.quorvel.store.save"};
    std::unique_ptr<QuorvelStore> store_;
    std::unique_ptr<ScriptingProperties> scripting_;

    std::unique_ptr<sysext::SystemdFilterService> filterService_;
    xpc::IoThread filterIo_{"com.tarnwyk.quorvel.xpc"};
    dispatch::SerialQueue firewallQueue_{"com.tarnwyk.quorvel.nefirewall"};
    std::shared_ptr<engines::FirewallEngine> firewall_;

    std::unique_ptr<StatusBarController> statusItem_;
    std::unique_ptr<DesktopWindows> windows_;

    // Each output has a worker of its own, so none of them waits on the main queue.
    std::unique_ptr<notify::FreedesktopNotifications> notificationServer_;
    std::unique_ptr<sound::CanberraSoundPlayer> sounds_;
    std::unique_ptr<speech::SpeechDispatcherSpeaker> speaker_;
    std::unique_ptr<engines::NotificationEngine> notifications_;

    std::unique_ptr<engines::SystemNetworkMonitor> network_;

    std::unique_ptr<wallclock::LinuxClockJumps> clockJumps_;
    std::unique_ptr<engines::SchedulerEngine> scheduler_;  // once the network is known
    bool schedulerStopped_ = false;

    engines::SocketCounterSource counters_;
    engines::ProcRunningProcesses running_;
    std::unique_ptr<engines::FilterTrafficCounters> serviceCounters_;
    std::unique_ptr<engines::ServiceTrafficSource> trafficSample_;
    std::unique_ptr<engines::StoreTrafficAccess> trafficStore_;
    dispatch::SerialQueue pollQueue_{"com.quorvel.traffic.poll"};
    std::unique_ptr<engines::TrafficEngine> traffic_;

    DesktopUrlOpener urlOpener_{&alerts_};
    std::unique_ptr<QtFeedFetcher> updateFetcher_;
    std::unique_ptr<SettingsUpdateDefaults> updateDefaults_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    UpdateCheckingWindow updateChecking_{[this] {
                                             if (updateChecker_) updateChecker_->stopWaiting();
                                         },
                                         &DesktopServices::quit};
    std::unique_ptr<QtX11Hotkey> hotkeyGrab_;
    std::unique_ptr<GlobalHotkeyManager> hotkey_;

    install::SystemBundleInstaller installer_;
    std::unique_ptr<dispatch::SerialQueue> moveQueue_;
    std::unique_ptr<AppMover> mover_;
};

}  // namespace quorvel::shell
