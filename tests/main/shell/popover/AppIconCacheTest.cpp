/*
 * Drives the icon cache with small coloured files, so that the colour of one pixel tells which
 * source an icon came from: red for an application's own icon file, blue for its desktop entry,
 * green for the program's window icon. The cache gets two queues of a virtual clock, and work put
 * on them waits until the test drains it. A counter in the scan callback shows how often desktop
 * entries are read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIcon>

#include "main/shell/popover/AppIconCache.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

class AppIconCacheTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, color] : {std::pair{"red.png", Qt::red}, {"blue.png", Qt::blue}, {"green.png", Qt::green}}) {
            QImage image(64, 64, QImage::Format_ARGB32);
            image.fill(color);
            ASSERT_TRUE(image.save(QString::fromStdString(temp / name)));
        }
        // An empty file is enough, as the program only has to exist at its path.
        QFile program(QString::fromStdString(temp / "prog"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        QFile notAnImage(QString::fromStdString(temp / "broken.png"));
        ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly) && notAnImage.write("not a picture") > 0);
    }

    // Builds a cache whose scan yields one entry, tying the "prog" file to the blue icon. The
    // second callback resolves that one program and no other, which keeps the machine's own
    // programs out of the result. The scan captures the fixture, so the cache must not outlive it.
    AppIconCache makeCache() {
        return AppIconCache(main, background, [this] {
            ++scans;
            const std::string program = temp / "prog";
            const std::string text = "[Desktop Entry]\nType=Application\nExec=" + program + " %U\nIcon=" + (temp / "blue.png") + "\n";
            return DesktopEntryIndex::build({{"prog.desktop", text}}, [program](const std::string& name) {
                return name == program ? std::vector<std::string>{program} : std::vector<std::string>{};
            });
        });
    }

    // The centre lies away from the edges, where scaling could blend the colour with transparency.
    static QColor middleOf(const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    test::TempFolder temp;
    // Declared before the queue references, whose initialisers call it.
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    dispatch::Queue& background = time.makeQueue();
    int scans = 0;
};

TEST_F(AppIconCacheTest, KeepsOneIconPerApplicationAndVersionAndTheGreyOneIsGrey) {
    AppIconCache cache = makeCache();
    AppEntry app{.id = "/usr/bin/app", .name = "app", .path = temp / "prog", .iconPath = temp / "red.png"};

    const QPixmap colour = cache.icon(app, false);
    const QPixmap grey = cache.icon(app, true);
    // A pixmap's cacheKey identifies its contents, not its looks: equal keys mean the kept pixmap
    // came back, not an identical one drawn again.
    EXPECT_EQ(cache.icon(app, false).cacheKey(), colour.cacheKey());
    EXPECT_EQ(cache.icon(app, true).cacheKey(), grey.cacheKey());
    EXPECT_NE(colour.cacheKey(), grey.cacheKey());
    EXPECT_EQ(AppIconCache::cacheKey(app.id, true), "/usr/bin/app|g");
    EXPECT_EQ(AppIconCache::cacheKey(app.id, false), "/usr/bin/app|c");

    // The size in device-independent units stays 28 on screens of any pixel ratio.
    EXPECT_EQ(colour.deviceIndependentSize(), QSizeF(28, 28));
    EXPECT_EQ(grey.deviceIndependentSize(), QSizeF(28, 28));
    EXPECT_EQ(middleOf(colour).rgb(), QColor(Qt::red).rgb());
    const QImage greyImage = grey.toImage();
    // Every pixel is checked, since a tint could remain at the edges while the middle is already
    // grey.
    for (int y = 0; y < greyImage.height(); ++y) {
        for (int x = 0; x < greyImage.width(); ++x) {
            const QColor c = greyImage.pixelColor(x, y);
            ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << x << "," << y;
        }
    }
    // Red's lightness, raised by 0.15 and drawn towards the middle by the lower contrast.
    EXPECT_NEAR(middleOf(grey).red(), 98, 1);
    EXPECT_EQ(scans, 0);  // an icon file of its own needs no desktop entries
}

TEST_F(AppIconCacheTest, DesktopEntriesAreReadOnceOffTheMainQueueAndIconsWaitForThem) {
    AppIconCache cache = makeCache();
    int ready = 0;
    cache.onIndexReady = [&] { ++ready; };
    // No iconPath here, so the icon can come only from the desktop entry.
    const AppEntry app{.id = "prog", .name = "prog", .path = temp / "prog"};

    const QPixmap early = cache.icon(app, false);
    EXPECT_NE(middleOf(early).rgb(), QColor(Qt::blue).rgb());
    EXPECT_NE(cache.icon(app, false).cacheKey(), early.cacheKey());  // served, not kept
    EXPECT_EQ(scans, 0);
    EXPECT_FALSE(cache.isIndexReady());

    // Runs the waiting scan and the ready callback that follows it. The next request can then find
    // the blue icon and keep it.
    time.drain();
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(ready, 1);
    const QPixmap found = cache.icon(app, false);
    EXPECT_EQ(middleOf(found).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(cache.icon(app, false).cacheKey(), found.cacheKey());

    // Another program without an entry gets the generic icon, kept; nothing is scanned again.
    const AppEntry other{.id = "other", .name = "other", .path = temp / "red.png"};
    // Its path is an existing file that the one entry does not name, so it counts neither as
    // deleted nor as listed.
    EXPECT_EQ(cache.icon(other, true).cacheKey(), cache.icon(other, true).cacheKey());
    time.drain();
    EXPECT_EQ(scans, 1);
}

TEST_F(AppIconCacheTest, ADeletedProgramShowsQuorvelsOwnIcon) {
    QImage own(32, 32, QImage::Format_ARGB32);
    own.fill(Qt::green);
    // The window icon is shared by the whole process, so it is cleared again below, both for the
    // last case and for later tests.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(own)));
    AppIconCache cache = makeCache();
    const struct {
        const char* what;
        AppEntry app;
    } cases[] = {
        {"no icon file", {.id = "a", .path = "/nonexistent/a"}},
        {"icon file gone", {.id = "b", .path = "/nonexistent/b", .iconPath = temp / "gone.png"}},
        {"icon file unreadable", {.id = "c", .path = "/nonexistent/c", .iconPath = temp / "broken.png"}},
    };
    // Each case must get the green icon on its first request, without draining the queues.
    for (const auto& c : cases) {
        const QPixmap icon = cache.icon(c.app, false);
        EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(28, 28)) << c.what;
        EXPECT_EQ(middleOf(icon).rgb(), QColor(Qt::green).rgb()) << c.what;
    }
    QApplication::setWindowIcon(QIcon());
    // Without an icon of its own either: an empty square of the same size.
    const QPixmap empty = cache.icon({.id = "d", .path = "/nonexistent/d"}, false);
    EXPECT_EQ(empty.deviceIndependentSize(), QSizeF(28, 28));
    // Transparent in the middle, so the square keeps its place in a row but shows nothing.
    EXPECT_EQ(middleOf(empty).alpha(), 0);
    EXPECT_EQ(scans, 0);
}

}  // namespace
}  // namespace quorvel::shell
