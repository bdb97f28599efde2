/*
 * Paints the program's icon in layers, square, then shield, then dot, so each later shape covers
 * the one before; icon() collects several sizes of it.
 */
#include "main/shell/about/AppIcon.h"

#include <QPainter>
#include <QPixmap>

#include "main/shell/status/ShieldIcon.h"

namespace quorvel::shell {

QImage AppIcon::render(int pixelSize) {
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All shapes scale with this: at 36 pixels a unit is 2, and the square runs from 1 to 35.
    const double unit = pixelSize / 18.0;  // the status icon's grid
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1d, 0x2a, 0x3a));
    painter.drawRoundedRect(QRectF(0.5 * unit, 0.5 * unit, 17 * unit, 17 * unit), 4 * unit, 4 * unit);
    painter.drawImage(QPoint(0, 0), ShieldIcon::render(IconAppearance{TintedColor{ColorRole::label}, false}, pixelSize,
                                                        QColor(Qt::white)));
    painter.setBrush(ShieldIcon::colorOf(TintedColor{ColorRole::green}, Qt::white));
    painter.drawEllipse(QRectF(7.2 * unit, 7.0 * unit, 3.6 * unit, 3.6 * unit));
    return image;
}

QIcon AppIcon::icon() {
    QIcon icon;
    // Each size is painted afresh rather than scaled from another, which keeps small ones crisp.
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(QPixmap::fromImage(render(size)));
    return icon;
}

}  // namespace quorvel::shell
