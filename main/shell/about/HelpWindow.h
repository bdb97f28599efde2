#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QTextBrowser;
class QUrl;

namespace quorvel::shell {

class UrlOpener;

/// "Quorvel Manual & Support": the manual built into the program, with a sidebar of its sections.
/// Links inside the manual scroll to their section; web and mail links open in the desktop's
/// programs, and the page itself never changes. Closing the window only hides it.
class HelpWindow final : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(UrlOpener& links);

    /// Brings the window to the front, centred on its screen the first time; a window that was not
    /// shown opens at the manual's top.
    void show();
    /// Brings the window to the front at the section of `anchor` (one of the sidebar's).
    void showSection(const QString& anchor);

    /// The manual as the program carries it.
    static QString manualHtml();

    /// The manual's page (tests).
    QTextBrowser* browser() const { return browser_; }
    QListWidget* sidebar() const { return sidebar_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void followLink(const QUrl& url);
    void scrollToSection(const QString& anchor);
    /// Marks in the sidebar the section the top of the page is in, without scrolling.
    void followScrolling();
    /// Lays the page out in the light or dark colours, by the palette's lightness.
    void applyColors();

    UrlOpener& links_;
    QString html_;
    QTextBrowser* browser_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QLabel* footer_ = nullptr;
    bool dark_ = false;
    bool laidOut_ = false;
};

}  // namespace quorvel::shell
