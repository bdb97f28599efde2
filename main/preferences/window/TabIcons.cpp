/*
 * Supplies the picture for each preferences page: the desktop theme's icon where it has one,
 * otherwise a shape painted here in the caller's ink. tabIcon looks the theme up by the name from
 * themeIconName and hands over the result of drawnTabIcon as the fallback. drawnTabIcon paints one
 * shape at two resolutions through a helper chosen by page, and the helpers share one 32-unit
 * square.
 */
#include "main/preferences/window/TabIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <numbers>

namespace quorvel::preferences {

namespace {

constexpr int kSide = 32;

/// Two switches, one on, one off.
void drawSwitches(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5, 6, 22, 9), 4.5, 4.5);
    p.drawRoundedRect(QRectF(5, 18, 22, 9), 4.5, 4.5);
    p.setBrush(ink);
    // The filled knob sits at the right for on (x 19 to 25 in a track ending at 27); the hollow
    // one mirrors it at the left for off.
    p.drawEllipse(QRectF(19, 7.5, 6, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(7, 19.5, 6, 6));
}

/// A person's card in front of two more.
void drawProfiles(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(9, 5), QPointF(23, 5));
    p.drawLine(QPointF(7, 8.5), QPointF(25, 8.5));
    p.drawRoundedRect(QRectF(4, 12, 24, 16), 3, 3);
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(13, 14.5, 6, 6));
    QPainterPath body;
    body.moveTo(10, 26.5);
    body.cubicTo(10, 21, 22, 21, 22, 26.5);
    body.closeSubpath();
    p.drawPath(body);
}

/// A calendar page with a small clock.
void drawCalendar(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 6, 22, 20), 3, 3);
    p.drawLine(QPointF(3, 12), QPointF(25, 12));
    p.drawLine(QPointF(9, 3), QPointF(9, 8));
    p.drawLine(QPointF(19, 3), QPointF(19, 8));
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(17, 17, 14, 14));
    // The hands are cut out of the dial, so they show whatever the ink's colour is.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Clear mode erases whatever the pen covers, so its black never shows and only its width
    // counts.
    p.setPen(QPen(Qt::black, 1.6));
    p.drawLine(QPointF(24, 24), QPointF(24, 19.5));
    p.drawLine(QPointF(24, 24), QPointF(27.5, 24));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

/// A gear.
void drawGear(QPainter& p, const QColor& ink) {
    const QPointF c(16, 16);
    QPainterPath gear;
    const int teeth = 8;
    // Sixteen steps of 22.5 degrees go round the circle, even ones as teeth at radius 13.5, odd
    // ones as gaps at 10.5. Step 0 runs from -11.25 to 11.25 degrees, and the line on to step 1's
    // radius is the tooth's flank.
    for (int i = 0; i < teeth * 2; ++i) {
        const double a0 = (i - 0.5) * std::numbers::pi / teeth, a1 = (i + 0.5) * std::numbers::pi / teeth;
        const double r = i % 2 == 0 ? 13.5 : 10.5;
        const QPointF p0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
        const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        if (i == 0) gear.moveTo(p0);
        else gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    gear.addEllipse(c, 4.5, 4.5);
    // Odd-even filling leaves the inner circle empty as the gear's hole.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(gear);
}

}  // namespace

const char* themeIconName(PreferencesTab tab) {
    switch (tab) {
        case PreferencesTab::general: return "preferences-system";
        case PreferencesTab::profiles: return "system-users";
        case PreferencesTab::scheduler: return "x-office-calendar";
        case PreferencesTab::advanced: return "preferences-other";
    }
    return "preferences-system";
}

QIcon drawnTabIcon(PreferencesTab tab, const QColor& ink) {
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(kSide * scale, kSide * scale);
        // The painter now works in 32 by 32 units whether the pixmap is 32 or 64 pixels wide, so
        // the helpers need no scaling.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        switch (tab) {
            case PreferencesTab::general: drawSwitches(painter, ink); break;
            case PreferencesTab::profiles: drawProfiles(painter, ink); break;
            case PreferencesTab::scheduler: drawCalendar(painter, ink); break;
            case PreferencesTab::advanced: drawGear(painter, ink); break;
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon tabIcon(PreferencesTab tab, const QColor& ink) {
    // The fallback is an argument, so it is painted on every call, even when the theme's icon
    // wins; that one ignores `ink`.
    return QIcon::fromTheme(QString::fromLatin1(themeIconName(tab)), drawnTabIcon(tab, ink));
}

}  // namespace quorvel::preferences
