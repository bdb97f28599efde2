/*
 * Connects the app's state to the tray icon and its popover. Notifications, flash steps and the
 * popover's closing all lead to updateIcon(), which derives the look from the store and the flash
 * state and passes on to the tray what has changed. Clicks on the icon go to togglePopover(),
 * which opens the popover, closes it, or shows a window where there is no tray.
 */
#include "main/shell/status/StatusBarController.h"

#include <QApplication>
#include <QPalette>
#include <cstdio>

#include "main/core/QuorvelStore.h"
#include "main/shell/status/ShieldIcon.h"

namespace quorvel::shell {

StatusBarController::StatusBarController(QuorvelStore& store, NotificationCenter& center, dispatch::Queue& main,
                                         PopoverEngines engines)
    : store_(store),
      center_(center),
      icons_(main),
      popover_({.store = store,
                .center = center,
                .icons = icons_,
                .engines = std::move(engines),
                .didClose = [this] { updateIcon(true); }}),
      flash_(main, [this] { updateIcon(false); }) {
    // Left and right clicks both open the popover, so the icon carries no context menu.
    QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a double or middle click, are ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) togglePopover();
    });
    observers_.push_back(center_.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { updateIcon(); }));
    observers_.push_back(center_.observe(NotificationName::quorvelAppsDidUpdate, [this](const auto&) { updateIcon(); }));
    observers_.push_back(
        center_.observe(NotificationName::quorvelFlashBlocked, [this](const auto&) { handleFlashBlocked(); }));
    // The icon and tooltip are set before show(), since QSystemTrayIcon warns when shown without
    // an icon.
    updateIcon(true);
    tray_.show();
    if (!hasTray()) {
        std::fputs("quorvel: no system tray is available: Quorvel shows its window instead, and its icon once a "
                   "tray appears; it keeps monitoring.\n",
                   stderr);
    }
}

bool StatusBarController::hasTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }

StatusBarController::~StatusBarController() {
    // The observers capture this, so they must not outlive the controller.
    for (const auto& token : observers_) center_.remove(token);
}

void StatusBarController::togglePopover() {
    if (popover_.isVisible()) {
        closePopover();
        return;
    }
    if (!hasTray()) {
        showWindow();
        return;
    }
    // Trays over D-Bus do not say where their icon is; the pointer that just clicked it is near.
    QRect anchor = tray_.geometry();
    // An empty rectangle at the pointer still gives showAt() a position.
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(0, 0));
    popover_.showAt(anchor);
}

void StatusBarController::closePopover() {
    if (popover_.isVisible()) popover_.hide();
}

// Brings the icon up to date on each call, but the text only when forceTextUpdate is true. Flash
// steps pass false, so a blinking icon leaves the tooltip alone; the popover's closing passes
// true, which catches up on text left stale until then.
void StatusBarController::updateIcon(bool forceTextUpdate) {
    const auto inputs = StatusInputs::of(store_, flash_.isFlashingRed());
    const IconAppearance icon = StatusPresentation::iconFor(inputs);
    const QColor label = QApplication::palette().color(QPalette::WindowText);
    // The tray ships every new icon to the panel: only a changed one is set.
    if (!drawn_ || drawn_->first != icon || drawn_->second != label.rgba()) {
        tray_.setIcon(ShieldIcon::icon(icon, label));
        drawn_.emplace(icon, label.rgba());
    }
    // Kept current even when the text is not, so presentation_ can briefly pair a new icon with
    // older text.
    presentation_.icon = icon;
    if (!forceTextUpdate) return;
    presentation_ = StatusPresentation::of(inputs);
    const QString toolTip = QString::fromStdString(presentation_.toolTip());
    if (toolTip != toolTip_) {
        toolTip_ = toolTip;
        tray_.setToolTip(toolTip);
    }
}

}  // namespace quorvel::shell
