#include "main/shell/about/WindowPlacement.h"

#include <QScreen>
#include <QWidget>

namespace quorvel::shell {

QFont layoutFont(const QWidget& widget, double points, QFont::Weight weight) {
    QFont font = widget.font();
    font.setPointSizeF(points * 72.0 / widget.logicalDpiY());
    font.setWeight(weight);
    return font;
}

void bringToFront(QWidget& window, bool& placed) {
    if (!placed) {
        if (const QScreen* screen = window.screen()) {
            QRect frame(QPoint(), window.size());
            frame.moveCenter(screen->availableGeometry().center());
            window.move(frame.topLeft());
        }
        placed = true;
    }
    window.QWidget::show();
    window.raise();
    window.activateWindow();
}

QColor fadedText(const QWidget& widget, double alpha) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace quorvel::shell
