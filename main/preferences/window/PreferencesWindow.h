#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "main/preferences/PreferencesPane.h"
#include "main/preferences/PreferencesTab.h"
#include "main/preferences/window/PreferencesNavigator.h"

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace quorvel::shell {
class WindowOnScreen;
}

namespace quorvel::preferences {

/// The four pages, made by whoever wires the program together.
struct PreferencesPanes {
    std::unique_ptr<PreferencesPane> general;
    std::unique_ptr<PreferencesPane> profiles;
    std::unique_ptr<PreferencesPane> scheduler;
    std::unique_ptr<PreferencesPane> advanced;
};

/// "Quorvel Preferences": a tool bar of the four pages over the page shown. Owns its pages for
/// the life of the program, so each keeps its state while another is shown. Every selection
/// reloads the page from the store; the window takes the page's fixed size (again whenever the
/// page asks for another) and keeps its top edge where it was, as far as the screen has room: a
/// page larger than the screen scrolls.
/// Closing only hides it.
class PreferencesWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit PreferencesWindow(PreferencesPanes panes, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    /// Selects `tab`, marks its tool-bar item, shows the window and brings it to the front.
    void show(PreferencesTab tab = PreferencesTab::general);
    /// Switches to `tab`'s page (see PreferencesNavigator for the Scheduler draft); leaves the
    /// tool bar's mark alone.
    void selectTab(PreferencesTab tab);
    /// At quit: writes the Scheduler page's draft when that page is shown.
    void commitPendingEdits();

    PreferencesTab currentTab() const { return navigator_.currentTab(); }
    PreferencesPane& pane(PreferencesTab tab) const;
    /// The tool-bar item of `tab`.
    QAction* tabAction(PreferencesTab tab) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void tabItemTriggered(QAction* action);
    /// Sizes the page shown for a screen with `room`; the window's size for it.
    QSize sizeFor(QSize room);
    void updateIcons();

    PreferencesNavigator navigator_;
    std::array<PreferencesPane*, 4> panes_{};
    std::array<QAction*, 4> actions_{};
    QToolBar* toolbar_;
    QActionGroup* tabGroup_;
    QStackedWidget* stack_;
    shell::WindowOnScreen* onScreen_ = nullptr;
    bool resizing_ = false;
};

/// Makes the one preferences window when it is first asked for, with the pages `makePanes`
/// returns, and keeps it for the life of the program.
class PreferencesWindowController {
public:
    explicit PreferencesWindowController(std::function<PreferencesPanes()> makePanes);
    ~PreferencesWindowController();

    void show(PreferencesTab tab = PreferencesTab::general);
    /// The window, made on first use.
    PreferencesWindow& window();
    bool hasWindow() const { return window_ != nullptr; }

private:
    std::function<PreferencesPanes()> makePanes_;
    std::unique_ptr<PreferencesWindow> window_;
};

/// A page with nothing on it, for pages not wired in yet.
class PlaceholderPane final : public PreferencesPane {
public:
    using PreferencesPane::PreferencesPane;
    void reloadFromStore() override {}
};

}  // namespace quorvel::preferences
