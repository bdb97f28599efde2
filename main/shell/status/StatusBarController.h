#pragma once

#include <QCursor>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>
#include <vector>

#include "main/core/NotificationCenter.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/PopoverWindow.h"
#include "main/shell/status/FlashSequence.h"
#include "main/shell/status/StatusPresentation.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

/// The application's presence on the desktop's panel: the tray icon with the drawn shield, its
/// tooltip carrying the speed or preset lines, the red flash on blocked attempts, and the popover
/// that a click on the icon opens and closes. Redraws on the store's announcements. Main queue only.
class StatusBarController {
public:
    /// Shows the icon at once. Without any tray on the desktop it says so once on stderr; the icon
    /// appears when a tray does.
    StatusBarController(QuorvelStore& store, NotificationCenter& center, dispatch::Queue& main,
                        PopoverEngines engines = {});
    ~StatusBarController();
    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    /// Opens the popover at the icon, or closes it; without a tray, opens the ordinary window.
    void togglePopover();
    void closePopover();
    /// Shows the view as an ordinary window, or brings it back to the front.
    void showWindow() { popover_.showAsWindow(); }
    /// Whether the desktop has a tray (StatusNotifierItem host or XEmbed tray) showing the icon.
    static bool hasTray();
    bool isPopoverShown() const { return popover_.isVisible(); }
    /// Redraws the icon and, with `forceTextUpdate`, the text lines.
    void updateIcon(bool forceTextUpdate = true);
    void handleFlashBlocked() { flash_.start(); }

    /// The windows the popover's menu opens.
    void setPopoverActions(PopoverActions actions) { popover_.setActions(std::move(actions)); }

    const StatusPresentation& presentation() const { return presentation_; }
    PopoverWindow& popover() { return popover_; }
    AppIconCache& icons() { return icons_; }
    QSystemTrayIcon& trayIcon() { return tray_; }

private:
    const QuorvelStore& store_;
    NotificationCenter& center_;
    QSystemTrayIcon tray_;
    AppIconCache icons_;
    PopoverWindow popover_;
    FlashSequence flash_;
    std::vector<NotificationCenter::Token> observers_;
    StatusPresentation presentation_;
    std::optional<std::pair<IconAppearance, QRgb>> drawn_;
    QString toolTip_;
};

}  // namespace quorvel::shell
