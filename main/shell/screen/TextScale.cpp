/*
 * Scales sizes by the application font's pixel height over 12: a 16-pixel font gives a factor of
 * 1.33, so px(13) is 17.
 */
#include "main/shell/screen/TextScale.h"

#include <QApplication>
#include <QFontInfo>
#include <algorithm>
#include <cmath>

namespace quorvel::shell {

double TextScale::factor() {
    constexpr double kDrawnForPixels = 12;
    return std::max(1.0, QFontInfo(QApplication::font()).pixelSize() / kDrawnForPixels);
}

int TextScale::px(double designed) { return static_cast<int>(std::lround(designed * factor())); }

QFont TextScale::font(double designed, QFont::Weight weight) {
    QFont font = QApplication::font();
    // QFont accepts no pixel size below 1.
    font.setPixelSize(std::max(1, px(designed)));
    font.setWeight(weight);
    return font;
}

}  // namespace quorvel::shell
