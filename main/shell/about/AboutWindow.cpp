/*
 * Builds the About window once, in its constructor, and afterwards only recolours it or brings it
 * forward. The content column is filled first, then wrapped for scrolling, then measured to fix
 * the window's size, which is also what WindowOnScreen is given to work with. Button clicks leave
 * through the dependencies: the update check through a callback, the release notes through the
 * link opener. The opener is held by reference and must outlive the window.
 */
#include "main/shell/about/AboutWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "main/shell/about/AboutContent.h"
#include "main/shell/about/AppIcon.h"
#include "main/shell/about/WindowPlacement.h"
#include "main/shell/screen/TextScale.h"
#include "main/shell/screen/WindowOnScreen.h"
#include "main/shell/update/BuildInfo.h"
#include "main/shell/update/Links.h"

namespace quorvel::shell {

namespace {

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from guessing that a string is rich text and reading its characters as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

}  // namespace

AboutWindow::AboutWindow(Dependencies dependencies)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      deps_(std::move(dependencies)) {
    setWindowTitle("About Quorvel");
    setWindowIcon(AppIcon::icon());

    auto* content = new QWidget;
    auto* icon = new QLabel(content);
    const int iconSide = TextScale::px(64);
    icon->setFixedSize(iconSide, iconSide);
    // Rendered in device pixels to stay sharp: a side of 64 at a ratio of 2 gives a 128-pixel
    // image, which the scaled contents fit back into the 64-unit label.
    icon->setPixmap(QPixmap::fromImage(AppIcon::render(qRound(iconSide * devicePixelRatio()))));
    icon->setScaledContents(true);

    auto* name = centredLabel(QString::fromUtf8(kAppDisplayName.data(), kAppDisplayName.size()), content);
    name->setFont(TextScale::font(20, QFont::Bold));

    version_ = centredLabel(
        QString::fromStdString(AboutContent::versionLine(BuildInfo::shortVersion(), BuildInfo::buildNumber())), content);
    version_->setFont(TextScale::font(12));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* check = new QPushButton("Check for Updates...", content);
    auto* notes = new QPushButton("Release Notes...", content);
    for (auto* button : {check, notes}) button->setFont(TextScale::font(11));
    connect(check, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so without a callback the button does
        // nothing.
        if (deps_.checkForUpdates) deps_.checkForUpdates();
    });
    connect(notes, &QPushButton::clicked, this, &AboutWindow::openReleaseNotes);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(TextScale::px(6));
    buttons->addStretch();
    buttons->addWidget(check);
    buttons->addWidget(notes);
    buttons->addStretch();

    description_ = centredLabel(QString::fromUtf8(AboutContent::kDescription.data(), AboutContent::kDescription.size()), content);
    description_->setFont(TextScale::font(11.5));
    description_->setWordWrap(true);

    footer_ = centredLabel(QString::fromUtf8(AboutContent::kFooter.data(), AboutContent::kFooter.size()), content);
    footer_->setFont(TextScale::font(10));

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(TextScale::px(24), TextScale::px(18), TextScale::px(24), TextScale::px(14));
    column->setSpacing(0);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(TextScale::px(10));
    column->addWidget(name);
    column->addSpacing(TextScale::px(4));
    column->addWidget(version_);
    column->addSpacing(TextScale::px(12));
    column->addLayout(buttons);
    column->addSpacing(TextScale::px(12));
    column->addWidget(description_);
    // Takes up spare height, which keeps the footer at the bottom edge.
    column->addStretch();
    column->addWidget(footer_);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->addWidget(scrollingContent(content));
    // As drawn at the desktop's text size, taller where the text needs it; a screen too small
    // for that scrolls it.
    const QSize drawn(TextScale::px(390), TextScale::px(300));
    // Measured only now that every font, margin and widget is in place. The description wraps, so
    // its height depends on the width, which has to be settled first. If the drawn height is 300
    // and the column needs 340 at that width, the window is 340 high.
    const int width = std::max(drawn.width(), column->minimumSize().width());
    setFixedSize(width, std::max({drawn.height(), column->minimumSize().height(), column->totalHeightForWidth(width)}));
    // The size is captured by value and returned whatever room is offered, as this content has one
    // size.
    WindowOnScreen::keep(*this, [drawn = size()](QSize) { return drawn; });
    applyColors();
}

void AboutWindow::show() { bringToFront(*this); }

void AboutWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

void AboutWindow::applyColors() {
    const std::pair<QLabel*, double> faded[] = {{version_, 0.55}, {description_, 0.55}, {footer_, 0.3}};
    for (const auto& [label, alpha] : faded) {
        QPalette palette = label->palette();
        // The colour is derived from the window, not from the label, whose own text colour an
        // earlier call has already replaced. Setting a label's palette sends the change event to
        // the label, so changeEvent here does not run again.
        palette.setColor(QPalette::WindowText, fadedText(*this, alpha));
        label->setPalette(palette);
    }
}

void AboutWindow::openReleaseNotes() {
    // Nothing opens when webLink gives no address.
    if (const auto url = webLink(AboutContent::releaseNotesAddress(BuildInfo::updateHost()))) deps_.links.open(*url);
}

}  // namespace quorvel::shell
