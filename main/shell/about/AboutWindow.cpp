#include "main/shell/about/AboutWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/shell/about/AboutContent.h"
#include "main/shell/about/AppIcon.h"
#include "main/shell/about/WindowPlacement.h"
#include "main/shell/update/BuildInfo.h"
#include "main/shell/update/Links.h"

namespace quorvel::shell {

namespace {

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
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
    setFixedSize(390, 300);

    auto* icon = new QLabel(this);
    icon->setFixedSize(64, 64);
    icon->setPixmap(QPixmap::fromImage(AppIcon::render(64 * devicePixelRatio())));
    icon->setScaledContents(true);

    auto* name = centredLabel(QString::fromUtf8(kAppDisplayName.data(), kAppDisplayName.size()), this);
    name->setFont(layoutFont(*this, 20, QFont::Bold));

    version_ = centredLabel(
        QString::fromStdString(AboutContent::versionLine(BuildInfo::shortVersion(), BuildInfo::buildNumber())), this);
    version_->setFont(layoutFont(*this, 12));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* check = new QPushButton("Check for Updates...", this);
    auto* notes = new QPushButton("Release Notes...", this);
    for (auto* button : {check, notes}) button->setFont(layoutFont(*this, 11));
    connect(check, &QPushButton::clicked, this, [this] {
        if (deps_.checkForUpdates) deps_.checkForUpdates();
    });
    connect(notes, &QPushButton::clicked, this, &AboutWindow::openReleaseNotes);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch();
    buttons->addWidget(check);
    buttons->addWidget(notes);
    buttons->addStretch();

    description_ = centredLabel(QString::fromUtf8(AboutContent::kDescription.data(), AboutContent::kDescription.size()), this);
    description_->setFont(layoutFont(*this, 11.5));
    description_->setWordWrap(true);

    footer_ = centredLabel(QString::fromUtf8(AboutContent::kFooter.data(), AboutContent::kFooter.size()), this);
    footer_->setFont(layoutFont(*this, 10));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 18, 24, 14);
    column->setSpacing(0);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(name);
    column->addSpacing(4);
    column->addWidget(version_);
    column->addSpacing(12);
    column->addLayout(buttons);
    column->addSpacing(12);
    column->addWidget(description_);
    column->addStretch();
    column->addWidget(footer_);
    applyColors();
}

void AboutWindow::show() { bringToFront(*this, placed_); }

void AboutWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

void AboutWindow::applyColors() {
    const std::pair<QLabel*, double> faded[] = {{version_, 0.55}, {description_, 0.55}, {footer_, 0.3}};
    for (const auto& [label, alpha] : faded) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, fadedText(*this, alpha));
        label->setPalette(palette);
    }
}

void AboutWindow::openReleaseNotes() {
    if (const auto url = webLink(AboutContent::releaseNotesAddress(BuildInfo::updateHost()))) deps_.links.open(*url);
}

}  // namespace quorvel::shell
