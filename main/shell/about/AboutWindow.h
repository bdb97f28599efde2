#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace quorvel::shell {

class UrlOpener;

/// "About Quorvel": the icon, name and version, an update check and the release notes. Closing
/// it only hides it; it is built once.
class AboutWindow final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        UrlOpener& links;
        /// Starts a check the user asked for.
        std::function<void()> checkForUpdates;
    };

    explicit AboutWindow(Dependencies dependencies);

    /// Brings the window to the front, centred on its screen the first time.
    void show();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    void openReleaseNotes();

    Dependencies deps_;
    QLabel* version_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* footer_ = nullptr;
};

}  // namespace quorvel::shell
