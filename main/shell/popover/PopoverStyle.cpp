/*
 * Supplies the popover's colours, sizes, fonts and icons. Colours are resolved against the palette
 * handed in, with separate shades for light and dark windows, while scale, pixel sizes and fonts
 * are forwarded to TextScale. Icons are drawn by code on a 16-unit square that symbol() scales to
 * each pixmap size. The drawing helpers cut shapes out through composition modes, so they need a
 * pixmap with an alpha channel, which symbol() provides by filling it with transparency first.
 */
#include "main/shell/popover/PopoverStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "main/shell/screen/TextScale.h"

namespace quorvel::shell {

namespace {

// Handles only the five fixed hues and gives an invalid colour for the rest; color() resolves the
// palette-based ones before it gets here.
QColor vivid(PopoverColor color, bool dark) {
    switch (color) {
        case PopoverColor::red: return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
        case PopoverColor::orange: return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xF0, 0x8A, 0x00);
        case PopoverColor::green: return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x28, 0xA7, 0x45);
        case PopoverColor::blue: return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
        case PopoverColor::purple: return dark ? QColor(0xBF, 0x5A, 0xF2) : QColor(0xAF, 0x52, 0xDE);
        default: return {};
    }
}

// The symbols on a 16-unit square.
void drawClock(QPainter& p, const QColor& color, bool filled) {
    const QRectF face(1.5, 1.5, 13, 13);
    QPainterPath hands;
    hands.moveTo(8, 4.2);
    hands.lineTo(8, 8);
    hands.lineTo(10.8, 9.6);
    // The filled face is 14 units across, close to the outlined one, which its 1.4 pen brings to
    // 14.4, so the clock hardly changes size between the two.
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(face.adjusted(-0.5, -0.5, 0.5, 0.5));
        // Erases the hands from the disc instead of painting them, so whatever lies behind the
        // icon shows through. The black counts only for its full opacity.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(hands);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(face);
    p.drawPath(hands);
}

void drawSuspendedClock(QPainter& p, const QColor& color) {
    drawClock(p, color, false);
    // The badge: a disc cut out of the face's corner, with an exclamation mark in it.
    const QRectF badge(8.6, 8.6, 7.2, 7.2);
    // Clears a disc one unit larger all round than the badge, 9.2 across against 7.2. The gap
    // keeps the badge apart from the clock, which has the same colour; it has to be cut before the
    // badge is drawn.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(badge.adjusted(-1, -1, 1, 1));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(color);
    p.drawEllipse(badge);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(11.6, 9.9, 1.2, 3.0), 0.6, 0.6);
    p.drawEllipse(QRectF(11.6, 13.5, 1.2, 1.2));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Walks 32 points round the centre, four to a tooth and 11.25 degrees apart. The half-step offset
// puts points 0 and 1 at about -5.6 and +5.6 degrees, so the first tooth is centred on angle zero.
void drawGear(QPainter& p, const QColor& color) {
    constexpr int kTeeth = 8;
    QPainterPath gear;
    for (int i = 0; i < kTeeth * 4; ++i) {
        // Each tooth: two points on the outer radius, two on the inner one.
        const double angle = (i - 0.5) * std::numbers::pi / (kTeeth * 2);
        const double radius = (i % 4 < 2) ? 7.4 : 5.6;
        const QPointF point(8 + radius * std::cos(angle), 8 + radius * std::sin(angle));
        if (i == 0) gear.moveTo(point);
        else gear.lineTo(point);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(8, 8), 2.3, 2.3);
    // With the odd-even rule the inner circle, lying inside the outline, becomes a hole.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(gear);
}

}  // namespace

QColor PopoverStyle::color(PopoverColor color, const QPalette& palette, double alpha) {
    const QColor text = palette.color(QPalette::WindowText);
    // Judged by the window's lightness in the palette, so a dark theme needs no separate flag.
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    QColor base;
    switch (color) {
        case PopoverColor::label: base = text; break;
        case PopoverColor::secondaryLabel: base = QColor(text.red(), text.green(), text.blue(), 153); break;
        case PopoverColor::tertiaryLabel: base = QColor(text.red(), text.green(), text.blue(), 82); break;
        case PopoverColor::controlAccent: base = palette.color(QPalette::Highlight); break;
        default: base = vivid(color, dark); break;
    }
    // Multiplies instead of replacing, so a faded label stays fainter than a full one: a secondary
    // label has 153 / 255 = 0.6, and an alpha of 0.5 makes that 0.3.
    base.setAlphaF(static_cast<float>(base.alphaF() * alpha));
    return base;
}

double PopoverStyle::scale() { return TextScale::factor(); }

int PopoverStyle::px(double designed) { return TextScale::px(designed); }

QFont PopoverStyle::font(double pixels, QFont::Weight weight) { return TextScale::font(pixels, weight); }

QIcon PopoverStyle::symbol(PopoverSymbol symbol, const QColor& color) {
    QIcon icon;
    // Each size is drawn afresh, not resampled from one bitmap, which keeps the lines crisp. At 24
    // pixels the painter's factor is 1.5.
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        switch (symbol) {
            case PopoverSymbol::clock: drawClock(p, color, false); break;
            case PopoverSymbol::clockFilled: drawClock(p, color, true); break;
            case PopoverSymbol::clockSuspended: drawSuspendedClock(p, color); break;
            case PopoverSymbol::gear: drawGear(p, color); break;
        }
        // Painting has to end before the icon takes the pixmap, because the painter is still
        // active on it until then.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace quorvel::shell
