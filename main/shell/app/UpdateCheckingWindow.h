#pragma once

#include <functional>
#include <memory>

class QProgressDialog;

namespace quorvel::shell {

/// "Check for Updates": a small window with a busy bar and Cancel, shown while a check the user
/// asked for waits for the network. Closing it (Cancel, Escape, Ctrl+W, its close button) only
/// stops the waiting; the check goes on and stays silent unless it finds a release. Ctrl+Q quits
/// the program, as in every other window.
class UpdateCheckingWindow {
public:
    explicit UpdateCheckingWindow(std::function<void()> stopWaiting, std::function<void()> quit = {});
    ~UpdateCheckingWindow();
    UpdateCheckingWindow(const UpdateCheckingWindow&) = delete;
    UpdateCheckingWindow& operator=(const UpdateCheckingWindow&) = delete;

    /// Shows it in front, or takes it away when the answer is in.
    void setShown(bool shown);
    /// Once first shown.
    QProgressDialog* window() { return window_.get(); }

private:
    std::function<void()> stopWaiting_;
    std::function<void()> quit_;
    std::unique_ptr<QProgressDialog> window_;
};

}  // namespace quorvel::shell
