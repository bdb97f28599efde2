#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "main/core/NotificationCenter.h"
#include "main/shell/popover/PopoverActions.h"
#include "main/shell/popover/PopoverGeometry.h"
#include "main/shell/popover/PopoverPresentation.h"

class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

class AppIconCache;
class ApplicationList;
class PillToggleSwitch;
class PresetControl;
class SparklineView;

/// The popover: a frameless window at the status icon that closes on a click outside it or on
/// Escape; or, where there is no tray to anchor it, the same view as an ordinary window (framed,
/// in the task bar, closed by its close button). Its header holds the filtering switch, the scheduler's clock, the profile and the gear
/// menu; while filtering is on, the live speeds, the quick presets, the data-limit bar, one banner
/// and the application list follow; the footer with the data counter is always there.
///
/// It follows the store's announcements whether shown or not. The rules of what is shown live in
/// `PopoverPresentation`; this class applies them and turns clicks and keys into calls on the
/// store, the engines and the actions. Main queue only.
class PopoverWindow final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        QuorvelStore& store;
        NotificationCenter& center;
        AppIconCache& icons;
        PopoverEngines engines;
        /// Called whenever the popover closes, however it closed.
        std::function<void()> didClose;
    };

    explicit PopoverWindow(Dependencies dependencies);
    ~PopoverWindow() override;

    void setActions(PopoverActions actions);

    /// Shows the popover at `anchor` (see popoverPlacement), freshly rendered, with the keyboard in it.
    void showAt(const QRect& anchor);
    /// Shows the view as an ordinary window, freshly rendered, or brings it back to the front when
    /// it is already shown so; centred on the screen the first time.
    void showAsWindow();
    /// Shown, or last shown, as an ordinary window rather than a popover.
    bool isWindowMode() const { return windowMode_; }
    /// Renders the whole state, then the list.
    void refreshUI();
    const PopoverPresentation& presentation() const { return shown_; }
    ApplicationList& applicationList() { return *list_; }

    /// The gear menu as a click builds it; the caller owns it.
    QMenu* makeActionMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildHeader();
    void buildActiveContainer();
    /// What shows now and the room it takes, for PopoverGeometry.
    PopoverParts parts() const;
    /// Places every control where PopoverGeometry puts it at the current size.
    void layoutViews();
    void applyColors();
    void applyClock();
    void applyProfileArea();
    void applyProgressAndBanner();
    void place();
    void keepOnScreen();
    void setWindowMode(bool windowMode);

    void schedulerButtonClicked();
    void presetSegmentChanged(int index);
    void bannerButtonClicked();
    void authorizeFirewall();
    void showActionMenu();
    void runAction(const std::function<void()>& action);
    void openPreferences(preferences::PreferencesTab tab);
    void setSearchVisible(bool visible);
    engines::FirewallEnforcementStatus firewallStatus() const;

    QuorvelStore& store_;
    NotificationCenter& center_;
    PopoverEngines engines_;
    PopoverActions actions_;
    std::function<void()> didClose_;
    std::vector<NotificationCenter::Token> observers_;
    PopoverPresentation shown_;
    std::optional<QRect> anchor_;
    bool windowMode_ = false;
    bool placedAsWindow_ = false;
    std::vector<ProfileMenuItem> profileMenuItems_;

    ApplicationList* list_ = nullptr;

    // Header
    PillToggleSwitch* toggle_ = nullptr;
    QToolButton* clock_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* profileLabel_ = nullptr;
    QToolButton* profileMenuButton_ = nullptr;
    QMenu* profileMenu_ = nullptr;
    QToolButton* gear_ = nullptr;

    // Middle, shown while filtering is on
    QWidget* active_ = nullptr;
    QWidget* speedStrip_ = nullptr;
    QLabel* downloadLabel_ = nullptr;
    QLabel* uploadLabel_ = nullptr;
    SparklineView* sparkline_ = nullptr;
    PresetControl* presetControl_ = nullptr;
    QLabel* presetLine_ = nullptr;
    QLabel* listHeader_ = nullptr;
    QFrame* topDivider_ = nullptr;
    QWidget* progress_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerTitle_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QPushButton* bannerButton_ = nullptr;

    QFrame* footerDivider_ = nullptr;
};

}  // namespace quorvel::shell
