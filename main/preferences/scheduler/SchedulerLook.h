#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

#include "main/core/RgbColor.h"

namespace quorvel::preferences {

/// The Scheduler pane's colours and fonts. Sizes are in pixels as drawn beside 12-pixel text and
/// grow with the desktop's font (see TextScale).
namespace schedulerLook {

/// The red of blocks without a profile and of the now line.
QColor red();
/// A profile's colour as the grid draws it.
QColor colorOf(const DisplayColor& color);
/// `color` moved towards `target` by `fraction` (0 keeps it, 1 is the target).
QColor blended(const QColor& color, const QColor& target, double fraction);
QColor withAlpha(QColor color, double alpha);

QColor text(const QPalette& palette);
QColor secondaryText(const QPalette& palette);
/// Grid lines: faint on light and dark backgrounds alike.
QColor separator(const QPalette& palette);

QFont font(double pixels, QFont::Weight weight = QFont::Normal);

}  // namespace schedulerLook

/// A label in the secondary text colour of whatever palette it has now, light or dark. Its text
/// is always plain.
class SecondaryLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvel::preferences
