// The applications list's icons on a screen scaled by one and a half, with no icon theme of the
// desktop's: a program without an icon of its own shows the generic one, at the slot's size.

#include <gtest/gtest.h>

#include <QFile>

#include "main/shell/popover/AppIconCache.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

TEST(RowIconOnAScaledScreen, TheGenericIconFillsItsSlotCentred) {
    test::TempFolder temp;
    QFile program(QString::fromStdString(temp / "prog"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    test::VirtualTime time;
    AppIconCache cache(time.makeQueue(), time.makeQueue(), [] { return DesktopEntryIndex{}; });
    const AppEntry app{.id = "/usr/bin/prog", .name = "prog", .path = temp / "prog"};
    cache.icon(app, false);
    time.drain();

    const QPixmap icon = cache.icon(app, false);
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(AppIconCache::kSize, AppIconCache::kSize));
    const QImage image = icon.toImage();
    EXPECT_TRUE(image.save(test::picturePath("small-screen-row-icon.png")));
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(ink.isEmpty());
    const QRect slot = image.rect();
    EXPECT_NEAR(ink.left() - slot.left(), slot.right() - ink.right(), 2) << "centred across";
    EXPECT_NEAR(ink.top() - slot.top(), slot.bottom() - ink.bottom(), 2) << "centred down";
    EXPECT_GE(std::max(ink.width(), ink.height()), slot.height() * 8 / 10) << "at the slot's size";
}

}  // namespace
}  // namespace quorvel::shell
