#pragma once

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <functional>

namespace quorvel::test {

/// The palettes the pictures show: the style's light one and a dark desktop's.
inline QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Mid, QColor(0xa0, 0xa0, 0xa0));
    return palette;
}
inline QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x60));
    return palette;
}

/// Not a check: a sheet of widgets drawn `zoom` times enlarged on a light row and a dark row, to
/// look at. `make(palette, column)` returns the widget of one cell.
inline QImage pictureSheet(int columns, QSize cell, int zoom, const std::function<QWidget*(const QPalette&, int)>& make) {
    const int pad = 6;
    const QSize step((cell.width() + pad) * zoom, (cell.height() + pad) * zoom);
    QImage sheet(step.width() * columns, step.height() * 2, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    const QPalette palettes[] = {lightPalette(), darkPalette()};
    for (int row = 0; row < 2; ++row) {
        painter.fillRect(0, row * step.height(), sheet.width(), step.height(), palettes[row].color(QPalette::Window));
        for (int column = 0; column < columns; ++column) {
            QWidget* widget = make(palettes[row], column);
            widget->setPalette(palettes[row]);
            widget->resize(cell);
            QImage image(cell * zoom, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(zoom);
            image.fill(Qt::transparent);
            widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            image.setDevicePixelRatio(1);  // placed pixel for pixel: enlarged, not shrunk back
            painter.drawImage(QPoint(column * step.width() + pad * zoom / 2, row * step.height() + pad * zoom / 2), image);
            delete widget;
        }
    }
    return sheet;
}

}  // namespace quorvel::test
