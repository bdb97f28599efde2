/*
 * Puts a window in front in one call and derives faded label colours from a widget's own palette,
 * changing only the alpha.
 */
#include "main/shell/about/WindowPlacement.h"

#include <QWidget>

namespace quorvel::shell {

void bringToFront(QWidget& window) {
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
