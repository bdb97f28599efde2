/*
 * Builds the about, manual, analytics and preferences windows when they are first asked for and
 * connects them to the rest of the program through deps_. popoverActions hands out the closures
 * that open them and stores the quit callback; it belongs before the first show call, because
 * quit_ is empty until then and is given to each window as it is made. Building the preferences
 * pages creates closures that lead back here for hotkey state, sounds, icons and manual sections.
 * Those closures capture this, so the object has to outlive whatever holds them.
 */
#include "main/shell/app/DesktopWindows.h"

#include <QStandardPaths>
#include <QUrl>

#include "main/core/QuorvelStore.h"
#include "main/engines/FirewallEngine.h"
#include "main/engines/NotificationEngine.h"
#include "main/preferences/advanced/AdvancedPreferencesPane.h"
#include "main/preferences/advanced/FilterServiceControl.h"
#include "main/preferences/general/GeneralPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPrompter.h"
#include "main/preferences/scheduler/SchedulerPreferencesPane.h"
#include "main/preferences/window/PreferencesWindow.h"
#include "main/shell/about/AboutWindow.h"
#include "main/shell/about/HelpWindow.h"
#include "main/shell/analytics/AnalyticsWindowController.h"
#include "main/shell/app/NotificationSettings.h"
#include "main/shell/app/WindowKeys.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/system/GlobalHotkeyManager.h"
#include "main/shell/update/Links.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/process/DetachedProcess.h"

namespace quorvel::shell {

namespace {

/// Opens the desktop's notification settings; none where the desktop has no such page.
std::function<void()> notificationSettingsOpener() {
    // The lookup happens once, when this function is called, so a settings program installed
    // afterwards is not noticed by the opener already handed out. An unset variable reads as empty
    // text, which yields no command.
    const auto command = notificationSettingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString(),
                                                     [](const std::string& program) {
                                                         // findExecutable returns an empty string for a
                                                         // program it cannot find, which is the "not
                                                         // installed" answer that notificationSettingsCommand
                                                         // expects.
                                                         return QStandardPaths::findExecutable(
                                                                    QString::fromStdString(program))
                                                             .toStdString();
                                                     });
    // An empty function rather than one that does nothing, so the receiver can test whether there
    // is a page to open.
    if (!command) return {};
    // The command is copied into the closure because the local optional is gone by the time the
    // closure runs.
    return [command = *command] { process::startDetached(command.program, command.arguments); };
}

}  // namespace

DesktopWindows::DesktopWindows(DesktopWindowsDependencies dependencies) : deps_(std::move(dependencies)) {}

// Defined here because unique_ptr needs the complete window types to delete them, and the header
// only forward-declares them. Members go in reverse order of declaration, so preferences_ is
// destroyed before filterControl_ and prompter_, which its pages are given by reference.
DesktopWindows::~DesktopWindows() = default;

PopoverActions DesktopWindows::popoverActions(std::function<void()> quit) {
    // Copied before the parameter is moved into the result below; the windows and the popover each
    // need their own.
    quit_ = quit;
    return {
        .openAbout = [this] { showAbout(); },
        .checkForUpdates = [this] { deps_.checkForUpdates(true); },
        .openAnalytics = [this] { showAnalytics(); },
        .openHelp = [this] { showHelp(); },
        .quit = std::move(quit),
        .openPreferences = [this](preferences::PreferencesTab tab) { showPreferences(tab); },
        .openFolder = [this](const std::string& folder) { deps_.links.open(QUrl::fromLocalFile(QString::fromStdString(folder))); },
    };
}

void DesktopWindows::showAbout() {
    if (!about_) {
        about_ = std::make_unique<AboutWindow>(AboutWindow::Dependencies{
            .links = deps_.links,
            .checkForUpdates = [this] { deps_.checkForUpdates(true); },
        });
        // Attached at creation only. The same window is shown again by later calls, so doing this
        // on each show would add the keys repeatedly.
        addWindowKeys(*about_, quit_);
    }
    about_->show();
}

// Makes the manual if needed but does not show it, so that showHelp and showHelpSection share one
// window whichever comes first.
HelpWindow& DesktopWindows::help() {
    if (!help_) {
        help_ = std::make_unique<HelpWindow>(deps_.links);
        addWindowKeys(*help_, quit_);
    }
    return *help_;
}

void DesktopWindows::showHelp() { help().show(); }

// The help closures made in showPreferences keep the bare pointer, so an anchor must live as long
// as they do; the ones passed there are string literals.
void DesktopWindows::showHelpSection(const char* anchor) { help().showSection(QString::fromLatin1(anchor)); }

void DesktopWindows::showAnalytics() {
    if (!analytics_) {
        analytics_ = std::make_unique<AnalyticsWindowController>(deps_.store, deps_.center, deps_.main.clock());
        addWindowKeys(analytics_->window(), quit_);
    }
    analytics_->show();
}

preferences::HotkeyAvailability DesktopWindows::availability(HotkeyState state) {
    // Without a default branch a compiler can warn when a new HotkeyState is not handled here. A
    // value outside the enumerators falls through to off.
    switch (state) {
        case HotkeyState::registered: return preferences::HotkeyAvailability::available;
        case HotkeyState::heldByAnotherProgram: return preferences::HotkeyAvailability::heldByAnotherProgram;
        case HotkeyState::notPossible: return preferences::HotkeyAvailability::notPossibleOnSession;
        case HotkeyState::off: break;
    }
    return preferences::HotkeyAvailability::off;
}

void DesktopWindows::commitPendingEdits() {
    // The controller can exist while it has no window, so both are checked, and nothing gets
    // created just to be committed.
    if (preferences_ && preferences_->hasWindow()) preferences_->window().commitPendingEdits();
}

void DesktopWindows::showPreferences(preferences::PreferencesTab tab) {
    if (!preferences_) {
        // The controller is given a function that builds the pages instead of finished pages.
        preferences_ = std::make_unique<preferences::PreferencesWindowController>([this] {
            using namespace preferences;
            PreferencesPanes panes;
            // Each page's "?" opens the manual at that page's section.
            const auto openHelp = [this](const char* anchor) { return [this, anchor] { showHelpSection(anchor); }; };
            panes.general = std::make_unique<GeneralPreferencesPane>(
                deps_.store, deps_.alerts,
                GeneralPaneServices{
                    .setOpenAtLogin = [](bool enabled) { engines::FirewallEngine::setOpenAtLogin(enabled); },
                    .syncHotkeyWithSettings = [this] { deps_.syncHotkey(); },
                    .hotkeyAvailability = [this] { return availability(deps_.hotkeyState()); },
                    .previewSound =
                        [this](const std::string& name) {
                            // A name without a matching sound event plays nothing.
                            if (const auto event = engines::NotificationEngine::soundEventID(name))
                                deps_.playSound(std::string(*event));
                        },
                    .queryNotificationServer = deps_.queryNotificationServer,
                    .openNotificationSettings = notificationSettingsOpener(),
                    .openHelp = openHelp("notifications"),
                });
            // Held as a member because the profiles page gets it by reference: it must exist
            // before the page and outlive it.
            prompter_ = std::make_unique<QtProfilesPrompter>();
            panes.profiles = std::make_unique<ProfilesPreferencesPane>(
                deps_.store, *prompter_, deps_.main.clock(),
                [this](const AppEntry& entry, bool greyedOut) { return deps_.icons.icon(entry, greyedOut); },
                openHelp("profiles"));
            // The page's local time is worked out anew on each call, from the main queue's clock,
            // so it follows the same clock that the queue reports.
            panes.scheduler = std::make_unique<SchedulerPreferencesPane>(
                deps_.store, SchedulerPaneServices{
                                 .localNow = [this] { return deps_.calendar.components(deps_.main.clock().now()); },
                                 .alert = {},
                                 .confirm = {},
                                 .openHelp = openHelp("scheduler"),
                             });
            // The engine is looked up when the pages are built. If there is none at that moment,
            // panes.advanced stays null and filterControl_ stays empty.
            if (engines::FirewallEngine* firewall = deps_.firewall()) {
                filterControl_ = std::make_unique<FirewallEngineControl>(*firewall);
                panes.advanced = std::make_unique<AdvancedPreferencesPane>(deps_.store, *filterControl_, deps_.alerts,
                                                                           AdvancedPaneServices{.openHelp = openHelp("firewall"), .chooseFiles = {}});
            }
            return panes;
        });
    }
    // Asked before show, since afterwards a new window cannot be told from an old one. With no
    // window yet, made is true and the keys are added; on a later call with the window still
    // there, made is false and they are not added twice.
    const bool made = !preferences_->hasWindow();
    preferences_->show(tab);
    if (made) addWindowKeys(preferences_->window(), quit_);
}

}  // namespace quorvel::shell
