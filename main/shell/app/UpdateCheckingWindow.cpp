#include "main/shell/app/UpdateCheckingWindow.h"

#include <QFontMetrics>
#include <QProgressDialog>
#include <algorithm>

#include "main/shell/app/WindowKeys.h"
#include "main/shell/screen/TextScale.h"
#include "main/shell/screen/WindowOnScreen.h"

namespace quorvel::shell {

namespace {

/// Wide enough that the window manager need not shorten the title: window managers draw it in
/// a bold face about the size of the desktop's text, beside up to four buttons of about two
/// lines' width each.
int widthForTitle(const QWidget& window) {
    QFont bold = window.font();
    bold.setBold(true);
    const QFontMetrics title(bold);
    return title.horizontalAdvance(window.windowTitle()) + 4 * 2 * title.height() + 2 * title.averageCharWidth();
}

}  // namespace

UpdateCheckingWindow::UpdateCheckingWindow(std::function<void()> stopWaiting, std::function<void()> quit)
    : stopWaiting_(std::move(stopWaiting)), quit_(std::move(quit)) {}

UpdateCheckingWindow::~UpdateCheckingWindow() = default;

void UpdateCheckingWindow::setShown(bool shown) {
    if (!shown) {
        if (window_) window_->hide();
        return;
    }
    if (!window_) {
        // A range of 0 to 0 draws a busy bar: how long the network takes is not known.
        window_ = std::make_unique<QProgressDialog>("Checking for updates\u2026", "Cancel", 0, 0);
        window_->setWindowTitle("Check for Updates");
        window_->setWindowModality(Qt::NonModal);
        window_->setAutoReset(false);
        window_->setAutoClose(false);
        window_->setMinimumDuration(0);
        window_->setMinimumWidth(std::max({window_->minimumSizeHint().width(), TextScale::px(360),
                                           widthForTitle(*window_)}));
        QObject::connect(window_.get(), &QProgressDialog::canceled, window_.get(), [this] { stopWaiting_(); });
        QObject::connect(window_.get(), &QDialog::rejected, window_.get(), [this] { stopWaiting_(); });
        addWindowKeys(*window_, quit_);
        WindowOnScreen::keep(*window_);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace quorvel::shell
