/*
 * Paints the status icon as vector shapes at several pixel sizes. icon() calls render() once per
 * size, and render() takes its ink from colorOf(), which resolves a colour role and its alpha
 * against the label colour passed in. Nothing is read from the palette here, so the caller has to
 * render again when the label colour changes.
 */
#include "main/shell/status/ShieldIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvel::shell {

namespace {

constexpr double kUnits = 18.0;
constexpr double kLineWidth = 1.5;

/// The outline, in units with y growing downwards.
QPainterPath shieldPath() {
    QPainterPath path;
    path.moveTo(9, 2.2);
    path.lineTo(15, 4.6);
    path.lineTo(14.3, 10.8);
    path.cubicTo(13.8, 13.6, 11.2, 15.2, 9, 15.8);
    path.cubicTo(6.8, 15.2, 4.2, 13.6, 3.7, 10.8);
    path.lineTo(3, 4.6);
    path.closeSubpath();
    return path;
}

// Centred on x = 9, the shield's axis, with a radius of 1.8 units.
const QRectF kDot(7.2, 7.0, 3.6, 3.6);

// Multiplies the alpha instead of replacing it, so fades add up: a secondary label at 0.55 with a
// tint alpha of 0.5 ends at 0.275.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

}  // namespace

QColor ShieldIcon::colorOf(const TintedColor& color, const QColor& label) {
    QColor base;
    switch (color.role) {
        case ColorRole::label: base = label; break;
        case ColorRole::secondaryLabel: base = withAlpha(label, 0.55); break;
        case ColorRole::tertiaryLabel: base = withAlpha(label, 0.30); break;
        case ColorRole::red: base = QColor(0xFF, 0x3B, 0x30); break;
        case ColorRole::orange: base = QColor(0xFF, 0x95, 0x00); break;
        case ColorRole::green: base = QColor(0x34, 0xC7, 0x59); break;
        case ColorRole::blue: base = QColor(0x00, 0x7A, 0xFF); break;
        case ColorRole::purple: base = QColor(0xAF, 0x52, 0xDE); break;
    }
    return withAlpha(base, color.alpha);
}

QImage ShieldIcon::render(const IconAppearance& appearance, int pixelSize, const QColor& label) {
    static const QPainterPath path = shieldPath();
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = pixelSize / kUnits;
    // From here on all coordinates are units, the pen width included: at 24 pixels the 1.5-unit
    // line is 2 pixels wide, at 48 it is 4.
    painter.scale(scale, scale);

    const QColor ink = colorOf(appearance.tint, label);
    if (appearance.isTemplate) {
        // The shield's body in the opposite lightness: unseen on a panel that matches the label
        // colour, a plate behind the ink on one that does not.
        painter.setPen(Qt::NoPen);
        // Tied to the ink's alpha, so a dimmed icon dims its plate as well: ink at 0.5 gives a
        // plate at 0.425.
        painter.setBrush(withAlpha(label.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black), 0.85 * ink.alphaF()));
        painter.drawPath(path);
    }
    // The ink goes over the plate, which would otherwise cover the inner half of the outline.
    painter.setPen(QPen(ink, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(kDot);
    return image;
}

QIcon ShieldIcon::icon(const IconAppearance& appearance, const QColor& label) {
    QIcon icon;
    for (int size : kSizes) icon.addPixmap(QPixmap::fromImage(render(appearance, size, label)));
    return icon;
}

}  // namespace quorvel::shell
