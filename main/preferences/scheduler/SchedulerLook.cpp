/*
 * Supplies the colours and fonts of the pane and paints its dimmed labels. Text, secondary text
 * and separator colours derive from the palette passed in, while the others are fixed. The label
 * fetches its colour at each paint, so it follows a palette change without being told.
 */
#include "main/preferences/scheduler/SchedulerLook.h"

#include <QPainter>
#include <variant>

#include "main/shell/screen/TextScale.h"

namespace quorvel::preferences::schedulerLook {

QColor red() { return {0xFF, 0x3B, 0x30}; }

QColor colorOf(const DisplayColor& color) {
    if (const auto* rgb = std::get_if<RgbColor>(&color)) return {rgb->red, rgb->green, rgb->blue};
    switch (std::get<SystemColor>(color)) {
        case SystemColor::label: return {0x80, 0x80, 0x80};
        case SystemColor::purple: return {0xAF, 0x52, 0xDE};
        case SystemColor::orange: return {0xFF, 0x95, 0x00};
        case SystemColor::red: return red();
        case SystemColor::green: return {0x34, 0xC7, 0x59};
    }
    // Reached only if the enum holds a value outside the cases above.
    return red();
}

QColor blended(const QColor& color, const QColor& target, double fraction) {
    // From 0.2 towards 1.0 by 0.25 gives 0.4. Alpha is not mixed but kept from the first colour.
    const auto mix = [fraction](float from, float to) { return static_cast<float>(from + (to - from) * fraction); };
    return QColor::fromRgbF(mix(color.redF(), target.redF()), mix(color.greenF(), target.greenF()),
                            mix(color.blueF(), target.blueF()), color.alphaF());
}

QColor withAlpha(QColor color, double alpha) {
    // Scales the existing alpha: 0.5 on a half-transparent colour leaves 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

QColor text(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondaryText(const QPalette& palette) { return withAlpha(text(palette), 0.55); }

QColor separator(const QPalette& palette) { return withAlpha(text(palette), 0.35); }

QFont font(double pixels, QFont::Weight weight) { return shell::TextScale::font(pixels, weight); }

}  // namespace quorvel::preferences::schedulerLook

namespace quorvel::preferences {

void SecondaryLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(schedulerLook::secondaryText(palette()));
    painter.setFont(font());
    // Drawn directly instead of through QLabel, so markup in the text appears literally.
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}

}  // namespace quorvel::preferences
