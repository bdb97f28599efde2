#pragma once

#include <QColor>

class QWidget;

namespace quorvel::shell {

/// Shows `window` raised and active (where it goes on the screen is WindowOnScreen's part).
void bringToFront(QWidget& window);

/// The label colour at the strength of a secondary (0.55) or tertiary (0.3) text.
QColor fadedText(const QWidget& widget, double alpha);

}  // namespace quorvel::shell
