/*
 * Checks the status icon by rendering it and reading pixels back. A table of named appearances
 * drives the test of every state and the picture sheet, while the helpers look for the strongest
 * alpha or for a colour anywhere in the image. Template icons, tinted with the panel's label
 * colour, are held to different rules from coloured ones: they have a body behind the dot, the
 * others have none.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "main/shell/status/ShieldIcon.h"
#include "tests/main/shell/support/Pictures.h"

namespace quorvel::shell {
namespace {

const QColor kBlack(Qt::black);
const QColor kWhite(Qt::white);

struct State {
    const char* name;
    IconAppearance appearance;
};
// The order matters: SwitchedOffIsFaint takes entry 0 as the faint icon and entry 1 as the full
// one, and the picture sheet draws its columns in this order.
const State kStates[] = {
    {"off", {{ColorRole::secondaryLabel, 0.42}, true}},
    {"standard", {{ColorRole::label, 1}, true}},
    {"flash", {{ColorRole::red, 1}, false}},
    {"focus", {{ColorRole::purple, 1}, false}},
    {"low data", {{ColorRole::orange, 1}, false}},
    {"block all", {{ColorRole::red, 1}, false}},
    {"bypass", {{ColorRole::green, 1}, false}},
};

/// The dot in the shield's middle, and a point on the outline's left edge.
QColor dotOf(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }
// An image without pixels, or a wholly transparent one, gives 0.
int maxAlpha(const QImage& image) {
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) most = std::max(most, qAlpha(image.pixel(x, y)));
    return most;
}
// The alpha limit is needed when looking for black, because a fully transparent pixel also reads
// as 0, 0, 0. Each channel may differ by up to 39.
bool hasPixelNear(const QImage& image, const QColor& color, int minAlpha) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() >= minAlpha && std::abs(c.red() - color.red()) < 40 && std::abs(c.green() - color.green()) < 40 &&
                std::abs(c.blue() - color.blue()) < 40)
                return true;
        }
    }
    return false;
}

TEST(ShieldIconTest, EachStateDrawsItsColourAsAnOutlineWithADot) {
    for (const auto& state : kStates) {
        for (int size : ShieldIcon::kSizes) {
            const QImage image = ShieldIcon::render(state.appearance, size, kBlack);
            ASSERT_EQ(image.size(), QSize(size, size)) << state.name;
            // Transparent around the outline and, unless a body is drawn, between it and the dot.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << state.name << " " << size;
            EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0) << state.name << " " << size;
            // The sample point lies between outline and dot, at column 32 * 57 / 180 = 10 with the
            // centre at 16. Smaller icons have fewer pixels there, so the gap is not checked for
            // them.
            if (size >= 32 && !state.appearance.isTemplate) {
                EXPECT_EQ(qAlpha(image.pixel(size * 57 / 180, size / 2)), 0) << state.name << " " << size;
            }
            const QColor ink = ShieldIcon::colorOf(state.appearance.tint, kBlack);
            const QColor dot = dotOf(image);
            if (!state.appearance.isTemplate) {
                // Equality holds only if the dot covers the middle pixel completely, with nothing
                // blended in.
                EXPECT_EQ(dot.rgba(), ink.rgba()) << state.name << " " << size;
            } else {
                // Black ink over a white body.
                const QColor body = image.pixelColor(size * 57 / 180, size / 2);
                EXPECT_LT(dot.lightness(), body.lightness()) << state.name << " " << size;
                EXPECT_GT(dot.alpha(), body.alpha()) << state.name << " " << size;
            }
        }
    }
}

// The label colour is passed to render() and the body must come out in its opposite. For the
// coloured icon the alpha limit drops from 150 to 60, which makes the check stricter, as even a
// faint body would be found.
TEST(ShieldIconTest, PanelColouredIconsHaveABodyOfTheOtherLightnessAndColouredOnesDoNot) {
    const IconAppearance standard{{ColorRole::label, 1}, true};
    EXPECT_TRUE(hasPixelNear(ShieldIcon::render(standard, 22, kBlack), kWhite, 150));
    EXPECT_TRUE(hasPixelNear(ShieldIcon::render(standard, 22, kWhite), kBlack, 150));
    const IconAppearance bypass{{ColorRole::green, 1}, false};
    EXPECT_FALSE(hasPixelNear(ShieldIcon::render(bypass, 22, kBlack), kWhite, 60));
    EXPECT_FALSE(hasPixelNear(ShieldIcon::render(bypass, 22, kBlack), kBlack, 60));
}

TEST(ShieldIconTest, SwitchedOffIsFaint) {
    const QImage off = ShieldIcon::render(kStates[0].appearance, 22, kBlack);
    // 55 % of the label colour at 42 %, over a body as faint.
    EXPECT_LE(maxAlpha(off), 110);
    // The lower bound keeps an empty image from passing as a faint one.
    EXPECT_GE(maxAlpha(off), 40);
    EXPECT_EQ(maxAlpha(ShieldIcon::render(kStates[1].appearance, 22, kBlack)), 255);
}

// Not a check: a picture of every state on a light and a dark panel, four times enlarged, to look at.
TEST(ShieldIconTest, SavesAPictureOfEveryState) {
    // A cell is 22 * 4 + 8 = 96 pixels, which leaves a margin of 4 on each side of the enlarged
    // icon.
    const int size = 22, zoom = 4, cell = size * zoom + 8;
    const struct {
        // The dark panel comes twice, with a black and then a white label colour, to compare both
        // on it.
        QColor panel, label;
    } rows[] = {{QColor(0xf6, 0xf5, 0xf4), kBlack}, {QColor(0x24, 0x24, 0x24), kBlack}, {QColor(0x24, 0x24, 0x24), kWhite}};
    QImage sheet(cell * static_cast<int>(std::size(kStates)), cell * static_cast<int>(std::size(rows)),
                 QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (int r = 0; r < static_cast<int>(std::size(rows)); ++r) {
        // A new QImage holds undefined pixels, so each row is filled across its whole width before
        // its icons are drawn.
        painter.fillRect(0, r * cell, sheet.width(), cell, rows[r].panel);
        for (int c = 0; c < static_cast<int>(std::size(kStates)); ++c) {
            const QImage icon = ShieldIcon::render(kStates[c].appearance, size, rows[r].label);
            painter.drawImage(QRect(c * cell + 4, r * cell + 4, size * zoom, size * zoom), icon);
        }
    }
    painter.end();
    EXPECT_TRUE(sheet.save(test::picturePath("status-icons.png")));
}

}  // namespace
}  // namespace quorvel::shell
