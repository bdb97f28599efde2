#include "main/shell/app/UpdateCheckingWindow.h"

#include <QProgressDialog>

namespace quorvel::shell {

UpdateCheckingWindow::UpdateCheckingWindow(std::function<void()> stopWaiting) : stopWaiting_(std::move(stopWaiting)) {}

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
        QObject::connect(window_.get(), &QProgressDialog::canceled, window_.get(), [this] { stopWaiting_(); });
        QObject::connect(window_.get(), &QDialog::rejected, window_.get(), [this] { stopWaiting_(); });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace quorvel::shell
