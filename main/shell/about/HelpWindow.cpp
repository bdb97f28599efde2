#include "main/shell/about/HelpWindow.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "main/shell/about/AboutContent.h"
#include "main/shell/about/AppIcon.h"
#include "main/shell/about/WindowPlacement.h"
#include "main/shell/screen/TextScale.h"
#include "main/shell/screen/WindowOnScreen.h"
#include "main/shell/update/BuildInfo.h"
#include "main/shell/update/Links.h"

// Resources of a static library are linked in only when something names them.
static void loadManualResource() { Q_INIT_RESOURCE(manual); }

namespace quorvel::shell {

HelpWindow::HelpWindow(UrlOpener& links) : QWidget(nullptr, Qt::Window), links_(links) {
    setWindowTitle("Quorvel Manual & Support");
    setWindowIcon(AppIcon::icon());
    resize(780, 600);
    setMinimumSize(640, 480);

    html_ = manualHtml();

    auto* side = new QWidget(this);
    side->setFixedWidth(TextScale::px(205));
    auto* name = new QLabel(QString::fromUtf8(kAppDisplayName.data(), kAppDisplayName.size()), side);
    name->setTextFormat(Qt::PlainText);
    name->setFont(TextScale::font(15, QFont::Bold));
    sidebar_ = new QListWidget(side);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setFont(TextScale::font(13));
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const auto& section : kManualSections) {
        auto* item = new QListWidgetItem(section.sidebarTitle, sidebar_);
        item->setData(Qt::UserRole, QString(section.anchor));
        item->setSizeHint(QSize(0, TextScale::px(28)));
    }
    footer_ = new QLabel("Linux Native", side);
    footer_->setTextFormat(Qt::PlainText);
    footer_->setFont(TextScale::font(11));
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(16, 20, 8, 14);
    sideColumn->setSpacing(12);
    sideColumn->addWidget(name);
    sideColumn->addWidget(sidebar_, 1);
    sideColumn->addWidget(footer_);

    browser_ = new QTextBrowser(this);
    browser_->setFrameShape(QFrame::NoFrame);
    browser_->setOpenLinks(false);  // every link goes through followLink
    browser_->setFont(TextScale::font(13.5));
    browser_->document()->setDocumentMargin(28);
    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::followLink);
    // The user's choice in the sidebar scrolls the page; the page's scrolling moves the sidebar's
    // mark (without scrolling back).
    const auto scrollToItem = [this](QListWidgetItem* item) {
        if (item) browser_->scrollToAnchor(item->data(Qt::UserRole).toString());
    };
    connect(sidebar_, &QListWidget::itemClicked, this, scrollToItem);
    connect(sidebar_, &QListWidget::currentItemChanged, this, scrollToItem);
    connect(browser_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followScrolling(); });
    {
        // A current row from the start: the list's first focus would otherwise make one, and
        // scroll the page past its title to it.
        const QSignalBlocker quiet(sidebar_);
        sidebar_->setCurrentRow(0);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(side);
    row->addWidget(browser_, 1);
    WindowOnScreen::keep(*this);
    applyColors();
}

QString HelpWindow::manualHtml() {
    loadManualResource();
    QFile manual(kManualResource);
    return manual.open(QIODevice::ReadOnly) ? QString::fromUtf8(manual.readAll()) : QString();
}

void HelpWindow::show() {
    const bool opening = !isVisible();
    bringToFront(*this);
    if (opening) scrollToSection({});
}

void HelpWindow::showSection(const QString& anchor) {
    bringToFront(*this);
    scrollToSection(anchor);
}

void HelpWindow::scrollToSection(const QString& anchor) {
    const auto scroll = [this, anchor] {
        if (anchor.isEmpty()) {
            browser_->verticalScrollBar()->setValue(0);
        } else {
            browser_->scrollToAnchor(anchor);
        }
        followScrolling();
    };
    scroll();
    // A window just shown may be laid out only once its size arrives: the place is taken again then.
    QTimer::singleShot(0, this, scroll);
}

void HelpWindow::followScrolling() {
    // The last section whose heading is at or above the top of the view, a line's grace given.
    const int top = browser_->verticalScrollBar()->value() + browser_->fontMetrics().height();
    QTextDocument* document = browser_->document();
    int current = 0;
    for (int row = 0; row < static_cast<int>(kManualSections.size()); ++row) {
        const QString anchor = QString::fromLatin1(kManualSections[static_cast<std::size_t>(row)].anchor);
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            bool found = false;
            for (auto it = block.begin(); !it.atEnd() && !found; ++it) {
                found = it.fragment().charFormat().anchorNames().contains(anchor);
            }
            if (!found) continue;
            if (document->documentLayout()->blockBoundingRect(block).top() <= top) current = row;
            break;
        }
    }
    // At the very end the last section is the one being read, however short it is.
    const QScrollBar* bar = browser_->verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() >= bar->maximum()) current = sidebar_->count() - 1;
    if (sidebar_->currentRow() == current) return;
    const QSignalBlocker quiet(sidebar_);
    sidebar_->setCurrentRow(current);
}

void HelpWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

void HelpWindow::followLink(const QUrl& url) {
    const ManualLinkAction action = ManualLinkAction::of(url);
    switch (action.kind) {
        case ManualLinkAction::Kind::scrollToAnchor: browser_->scrollToAnchor(action.anchor); break;
        case ManualLinkAction::Kind::openInBrowser: links_.open(url); break;
        case ManualLinkAction::Kind::ignore: break;
    }
}

void HelpWindow::applyColors() {
    QPalette side = sidebar_->palette();
    side.setColor(QPalette::Base, palette().color(QPalette::Window));
    side.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    sidebar_->setPalette(side);
    QPalette faded = footer_->palette();
    faded.setColor(QPalette::WindowText, fadedText(*this, 0.3));
    footer_->setPalette(faded);

    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    if (laidOut_ && dark == dark_) return;
    dark_ = dark;
    laidOut_ = true;
    const ManualColors colors = ManualColors::forDarkAppearance(dark);
    QPalette page = browser_->palette();
    page.setColor(QPalette::Base, colors.background);
    page.setColor(QPalette::Text, colors.text);
    page.setColor(QPalette::Link, colors.accent);
    browser_->setPalette(page);
    // The style sheet applies when the HTML is parsed, so the page is laid out again, where it was.
    const int position = browser_->verticalScrollBar()->value();
    browser_->document()->setDefaultStyleSheet(colors.styleSheet());
    browser_->setHtml(html_);
    browser_->verticalScrollBar()->setValue(position);
    followScrolling();
}

}  // namespace quorvel::shell
