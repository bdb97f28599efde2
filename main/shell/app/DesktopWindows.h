#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/preferences/PreferencesTab.h"
#include "main/shell/popover/PopoverActions.h"

namespace quorvel {
class LocalCalendar;
class NotificationCenter;
class QuorvelStore;
}  // namespace quorvel

namespace quorvel::engines {
class AlertPresenter;
class FirewallEngine;
}  // namespace quorvel::engines

namespace quorvel::preferences {
class FirewallEngineControl;
class PreferencesWindowController;
class QtProfilesPrompter;
enum class HotkeyAvailability;
}  // namespace quorvel::preferences

namespace quorvel::dispatch {
class Queue;
}

namespace quorvel::shell {

class AboutWindow;
class AnalyticsWindowController;
class AppIconCache;
class HelpWindow;
class UrlOpener;
enum class HotkeyState;

/// What the windows reach of the running program. Engines made later are looked up when used.
struct DesktopWindowsDependencies {
    dispatch::Queue& main;
    QuorvelStore& store;
    NotificationCenter& center;
    const LocalCalendar& calendar;
    engines::AlertPresenter& alerts;
    UrlOpener& links;
    AppIconCache& icons;
    std::function<engines::FirewallEngine*()> firewall;
    std::function<void(bool userInitiated)> checkForUpdates;
    /// Registers or unregisters the shortcut as the setting says, then tells its state.
    std::function<HotkeyState()> syncHotkey;
    std::function<HotkeyState()> hotkeyState;
    /// Plays a sound of the desktop's theme by its event name.
    std::function<void(const std::string& eventID)> playSound;
    std::function<void(std::function<void(bool answers)> done)> queryNotificationServer;
};

/// The program's windows besides the popover: about, manual, usage analytics and preferences,
/// each made on first use and kept for the life of the program.
class DesktopWindows {
public:
    explicit DesktopWindows(DesktopWindowsDependencies dependencies);
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;

    /// The popover's menu entries and buttons for these windows, and `quit`, which Ctrl+Q in
    /// each window calls too.
    PopoverActions popoverActions(std::function<void()> quit);

    void showAbout();
    void showHelp();
    /// The manual at the section of `anchor`.
    void showHelpSection(const char* anchor);
    void showAnalytics();
    void showPreferences(preferences::PreferencesTab tab);
    /// At quit: writes what an open window holds unwritten (the Scheduler page's draft).
    void commitPendingEdits();

    static preferences::HotkeyAvailability availability(HotkeyState state);

    /// Once shown.
    preferences::PreferencesWindowController* preferences() { return preferences_.get(); }

private:
    HelpWindow& help();

    DesktopWindowsDependencies deps_;
    std::function<void()> quit_;
    std::unique_ptr<AboutWindow> about_;
    std::unique_ptr<HelpWindow> help_;
    std::unique_ptr<AnalyticsWindowController> analytics_;
    std::unique_ptr<preferences::QtProfilesPrompter> prompter_;
    std::unique_ptr<preferences::FirewallEngineControl> filterControl_;
    std::unique_ptr<preferences::PreferencesWindowController> preferences_;
};

}  // namespace quorvel::shell
