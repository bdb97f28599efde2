#pragma once

#include <QFont>

class QWidget;

namespace quorvel::shell {

/// A font of `points` in the sizes the windows are laid out in: one point is one
/// device-independent pixel, whatever the screen's dots per inch.
QFont layoutFont(const QWidget& widget, double points, QFont::Weight weight = QFont::Normal);

/// Shows `window` raised and active, centred on its screen on its first showing.
void bringToFront(QWidget& window, bool& placed);

/// The label colour at the strength of a secondary (0.55) or tertiary (0.3) text.
QColor fadedText(const QWidget& widget, double alpha);

}  // namespace quorvel::shell
