#include "main/shell/popover/PopoverWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "main/shell/popover/PopoverPlacement.h"

namespace quorvel::shell {

namespace {
constexpr int kWidth = 360;
constexpr int kHeight = 140;
}  // namespace

PopoverWindow::PopoverWindow(std::function<void()> didClose)
    : QWidget(nullptr, Qt::Popup), didClose_(std::move(didClose)) {
    setWindowTitle("Quorvel");
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Quorvel");
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    auto* body = new QLabel("Quorvel is running and counting network traffic.");
    body->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addStretch();
}

void PopoverWindow::showAt(const QRect& anchor) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
    const auto placed = popoverPlacement({anchor.x(), anchor.y(), anchor.width(), anchor.height()}, width(), height(),
                                         {area.x(), area.y(), area.width(), area.height()});
    move(placed.x, placed.y);
    refreshUI();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (didClose_) didClose_();
}

}  // namespace quorvel::shell
