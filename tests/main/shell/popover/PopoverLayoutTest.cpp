/*
 * Checks that the popover places its controls whole in each state a user can bring it to. The
 * window tests drive a real popover over a store in virtual time, change one thing after another,
 * and search the widget tree for faults after each change. They run once for each mix of font size
 * and shade, and save a picture of each state. The geometry tests skip the widgets and check the
 * computed rectangles for combinations of optional rows.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/ApplicationList.h"
#include "main/shell/popover/PopoverGeometry.h"
#include "main/shell/popover/PopoverWindow.h"
#include "tests/main/shell/popover/ViewPictures.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/main/shell/support/TextFits.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

using Status = engines::FirewallEnforcementStatus;

// Gives the class name and the text, so that a fault can be traced to one control. A button
// without text, such as one with only an icon, is named by its accessible name.
std::string nameOf(const QWidget& widget) {
    std::string name = widget.metaObject()->className();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) name += " '" + label->text().toStdString() + "'";
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        name += " '" + (button->text().isEmpty() ? button->accessibleName() : button->text()).toStdString() + "'";
    }
    return name;
}

// For example "600,0 24x24" for a square of 24 at x 600.
std::string rectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

/// A note drawn over a list while it is empty ("No active applications yet") lies on it by design.
bool isPlaceholderOver(const QWidget& a, const QWidget& b) {
    const bool list = qobject_cast<const QAbstractScrollArea*>(&a) || qobject_cast<const QAbstractScrollArea*>(&b);
    const bool note = qobject_cast<const QLabel*>(&a) || qobject_cast<const QLabel*>(&b);
    // Only an exact match of place and size is excused; a label that merely overlaps a list is
    // still reported.
    return list && note && a.geometry() == b.geometry();
}

/// What is wrong with the popover as placed: a shown control outside what holds it, two shown
/// controls on top of each other, a text that does not fit, or a name label narrower than the
/// (already shortened) name it holds. The insides of scrolling areas are theirs to place.
std::vector<std::string> placementFaults(QWidget& popover) {
    std::vector<std::string> faults;
    const auto shown = [&](QWidget* widget) {
        // Visibility is asked relative to the popover, so the search works whether or not the
        // popover itself is on screen. Child windows such as menus are left out, as they are not
        // placed inside it, and so are controls without any area.
        return !widget->isWindow() && widget->isVisibleTo(&popover) && !widget->geometry().isEmpty();
    };
    QList<QWidget*> parents = popover.findChildren<QWidget*>();
    // findChildren returns descendants only, so the popover is added by hand to have its own
    // direct children checked.
    parents.prepend(&popover);
    for (QWidget* parent : parents) {
        // A row left with no room while it is meant to show: what it holds is not drawn, or is
        // drawn where the row no longer is.
        if (parent != &popover && !parent->isWindow() && parent->isVisibleTo(&popover) && parent->geometry().isEmpty()) {
            for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!child->isWindow() && child->isVisibleTo(&popover) && !child->geometry().isEmpty()) {
                    faults.push_back(nameOf(*parent) + " shows " + nameOf(*child) + " but has no room");
                    // One shown child is enough to prove the fault, so each row is reported once.
                    break;
                }
            }
        }
        // The popover is exempt because it is a window, which shown() would turn down.
        if (parent != &popover && !shown(parent)) continue;
        bool scrolled = false;
        // Starts at the parent itself, so the direct children of a scrolling area are skipped too.
        // The area as a whole is still checked, as a child of its own parent.
        for (QWidget* up = parent; up && up != &popover; up = up->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(up)) scrolled = true;
        }
        if (scrolled) continue;
        std::vector<QWidget*> children;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (shown(child)) children.push_back(child);
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            // A child's geometry is given in its parent's coordinates, so it is compared with
            // rect(), which starts at 0,0, and not with the parent's own geometry.
            if (!parent->rect().contains(children[i]->geometry())) {
                faults.push_back(nameOf(*children[i]) + " at " + rectText(children[i]->geometry()) + " is outside " +
                                 nameOf(*parent) + " " + rectText(parent->rect()));
            }
            // Starts after i, so each pair is compared once and an overlap is not reported twice.
            for (std::size_t j = i + 1; j < children.size(); ++j) {
                if (isPlaceholderOver(*children[i], *children[j])) continue;
                if (children[i]->geometry().intersects(children[j]->geometry())) {
                    faults.push_back(nameOf(*children[i]) + " at " + rectText(children[i]->geometry()) + " overlaps " +
                                     nameOf(*children[j]) + " at " + rectText(children[j]->geometry()));
                }
            }
            // The label holds a name that was already cut to fit, so its size hint is the room for
            // the cut text. Being narrower than that means the name was cut for a different width
            // than the label got.
            if (children[i]->property("elidesName").toBool() && children[i]->width() < children[i]->sizeHint().width()) {
                faults.push_back(nameOf(*children[i]) + " is " + std::to_string(children[i]->width()) +
                                 " wide for a name that needs " + std::to_string(children[i]->sizeHint().width()));
            }
        }
    }
    for (std::string& clipped : test::clippedTexts(popover)) faults.push_back(std::move(clipped));
    return faults;
}

/// The popover shown at a fixed place over a real store in virtual time, in each state a user
/// meets, one change after the other as they come: never resized by hand between them.
class PopoverLayoutTest : public ::testing::TestWithParam<std::tuple<double, bool>> {
protected:
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    // An empty index keeps the icons independent of the desktop entries on the machine that runs
    // the test.
    AppIconCache icons{main, time.makeQueue(), [] { return DesktopEntryIndex{}; }};
    // The popover reads this and canActivate through callbacks, so a test changes the field and
    // the next refresh picks it up.
    Status status = Status::monitoringOnly();
    bool canActivate = true;
    QFont desktopFont = QApplication::font();
    std::unique_ptr<PopoverWindow> popover;
    int pictures = 0;

    void SetUp() override {
        const auto [fontScale, dark] = GetParam();
        QFont font = desktopFont;
        font.setPointSizeF(desktopFont.pointSizeF() * fontScale);
        // Set before the popover is built, so its first layout already uses the scaled font.
        QApplication::setFont(font);
        popover = std::make_unique<PopoverWindow>(PopoverWindow::Dependencies{
            .store = store,
            .center = state.center,
            .icons = icons,
            .engines = {.firewallStatus = [this] { return status; },
                        .canActivateFilter = [this] { return canActivate; }},
            .didClose = {},
        });
        popover->setPalette(dark ? test::darkPalette() : test::lightPalette());
    }
    void TearDown() override {
        // The popover goes first, so that restoring the font does not lay out a window the test
        // has finished with.
        popover.reset();
        QApplication::setFont(desktopFont);
    }

    void settle() {
        // The store's queued work runs before Qt's events, because that work can itself change
        // widgets and so post layout requests.
        time.drain();
        QCoreApplication::processEvents();
    }

    /// Checks the popover as it is now, and saves a picture of it to look at.
    void expectPlaced(const std::string& what) {
        settle();
        // Reports each fault separately, so one run lists all that is wrong in a state.
        for (const std::string& fault : placementFaults(*popover)) ADD_FAILURE() << what << ": " << fault;
        const auto [fontScale, dark] = GetParam();
        // The second state with the larger font and dark shade gives
        // "popover-larger-dark-02-monitor-only-searching.png". The padded number keeps the
        // pictures in the order of the steps.
        const QString name = QString("popover-%1-%2-%3-%4.png")
                                 .arg(fontScale == 1 ? "default" : "larger", dark ? "dark" : "light")
                                 .arg(++pictures, 2, 10, QChar('0'))
                                 .arg(QString::fromStdString(what).replace(' ', '-'));
        EXPECT_TRUE(popover->grab().save(test::picturePath(name)));
    }
    void setSearch(bool open) {
        // Ctrl+F toggles, so it is sent only when the state differs; otherwise asking for an open
        // search would close it.
        if (popover->applicationList().isSearchVisible() != open) QTest::keyClick(popover.get(), Qt::Key_F, Qt::ControlModifier);
    }
};

// The order of steps is what is tested. Each state is reached from the one before in the same open
// window, so a row that appears late or leaves stale space behind is found. Building a new popover
// for each state would hide such faults.
TEST_P(PopoverLayoutTest, EveryStateIsPlacedWholeAfterEachChange) {
    auto& profile = store.profiles.front();
    profile.name = "";
    profile.monitorTraffic = true;
    profile.usedBytes = 400'000'000;
    store.settings.profileSwitchMode = ProfileSwitchMode::automatic;
    store.totalDownloadBps = 1'250'000;
    store.totalUploadBps = 86'000;
    for (std::size_t i = 0; i < store.downloadSpeedHistory.size(); ++i) {
        // Waves that stay above zero: the download runs between 80000 and 880000, the upload
        // between 6000 and 126000.
        store.downloadSpeedHistory[i] = 400'000.0 * (1.2 + std::sin(double(i) / 3));
        store.uploadSpeedHistory[i] = 60'000.0 * (1.1 + std::cos(double(i) / 4));
    }
    store.applySchedulerState(SchedulerButtonState::active("5:00 PM", "Work"), std::nullopt);
    popover->showAt(QRect(600, 0, 24, 24));
    // Switched on after the popover is shown, so the rows have to appear in an open window.
    store.setFilteringEnabled(true, false, false);
    expectPlaced("monitor only");

    setSearch(true);
    expectPlaced("monitor only searching");
    setSearch(false);

    // The network's name arrives after the first start's layout.
    profile.name = "qd31989a";
    // A field written directly tells nobody, so the popover has to be refreshed by hand.
    popover->refreshUI();
    expectPlaced("network line");

    canActivate = false;
    popover->refreshUI();
    expectPlaced("monitor only without a button");
    canActivate = true;
    status = Status::activeHelperDaemon();

    profile.usedBytes = 1'100'000'000;
    // Set together with the usage, since the test writes the state of a reached limit itself
    // instead of letting traffic build it up.
    profile.lockdownActive = true;
    popover->refreshUI();
    expectPlaced("limit reached with allow");
    setSearch(true);
    expectPlaced("limit reached searching");
    setSearch(false);
    // The click below goes to the first push button found, so the test first makes sure that this
    // is the Allow button.
    ASSERT_EQ(popover->findChild<QPushButton*>()->text(), "Allow");
    QTest::mouseClick(popover->findChild<QPushButton*>(), Qt::LeftButton);
    expectPlaced("limit reached after allow");

    for (QuickPresetMode preset : allCases<QuickPresetMode>()) {
        store.activatePreset(preset);
        // Lets 95 seconds pass, so a preset with a countdown is laid out partway through it.
        time.advance(95);
        expectPlaced("preset " + std::string(shortTitle(preset)));
    }
    // The last preset of the loop is still active, so the search row has to find its place next to
    // what that preset shows.
    setSearch(true);
    expectPlaced("preset searching");
    setSearch(false);

    store.setFilteringEnabled(false, false, false);
    expectPlaced("off");
    // The rows removed by switching off must come back in their places without a resize from
    // outside.
    store.setFilteringEnabled(true, false, false);
    expectPlaced("on again");
}

// Two font scales and two shades give four runs, named for example LargerFontDark. The names hold
// letters only, since test names may not contain signs such as the point in 1.5.
INSTANTIATE_TEST_SUITE_P(FontsAndShades, PopoverLayoutTest,
                         ::testing::Combine(::testing::Values(1.0, 1.5), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 1.0 ? "DefaultFont" : "LargerFont") +
                                    (std::get<1>(info.param) ? "Dark" : "Light");
                         });

/// The geometry alone: whichever rows show, they follow one another without a gap or an overlap
/// and the list takes the rest.
TEST(PopoverGeometryTest, RowsThatShowFollowOneAnotherAndTheListTakesTheRest) {
    // Each bit of the number switches one optional row: 1 the preset line, 2 the search, 4 the
    // progress, 8 the banner. So 5 shows the preset line and the progress, and 0 to 15 covers all
    // combinations.
    for (int shown = 0; shown < 16; ++shown) {
        PopoverParts parts{.scale = 1.0, .isOn = true, .title = {60, 18}};
        parts.speedText = {80, 14};
        parts.presetControl = {300, 22};
        parts.listHeader = {180, 16};
        parts.sortMenu = {60, 20};
        parts.footerWidth = 300;
        // The height depends on the width offered, as for text that wraps; at the expected width
        // of 336 it is 30.
        if (shown & 1) parts.presetLine = [](int width) { return width < 400 ? 30 : 15; };
        parts.search = shown & 2;
        if (shown & 4) parts.progressLabel = 13;
        if (shown & 8) parts.banner = PopoverParts::Banner{.titleHeight = 16, .text = [](int) { return 40; }, .button = QSize(60, 26)};
        const PopoverGeometry geometry(parts);
        const QSize size = geometry.size();
        const PopoverLayout l = geometry.layout(size);
        SCOPED_TRACE(shown);
        EXPECT_EQ(size.width(), 336);
        const std::vector<QRect> rows{l.speedStrip, l.presetControl, l.presetLine, l.listHeader, l.topDivider,
                                      l.search,     l.progress,      l.banner,     l.table};
        // Holds for hidden rows too, because QRect counts bottom() as top plus height minus 1. A
        // row of no height at 100 has its bottom at 99, so the next one may start at 100.
        for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i].top(), rows[i - 1].bottom());
        EXPECT_EQ(l.presetLine.height() > 0, bool(shown & 1));
        EXPECT_EQ(l.search.height() > 0, bool(shown & 2));
        EXPECT_EQ(l.progress.height() > 0, bool(shown & 4));
        EXPECT_EQ(l.banner.height() > 0, bool(shown & 8));
        // The table is placed within the active area, so its last line is that area's height minus
        // 1, with no strip left below it.
        EXPECT_EQ(l.table.bottom(), l.active.height() - 1);
        EXPECT_LT(l.active.bottom(), l.footerDivider.top());
        EXPECT_GE(l.table.height(), 150);
        // The text must get at least the height of 40 it asked for and end before the button
        // begins.
        if (shown & 8) {
            EXPECT_GE(l.bannerText.height(), 40);
            EXPECT_LT(l.bannerText.right(), l.bannerButton.left());
        }
    }
}

TEST(PopoverGeometryTest, NeverTallerThanItsScreenAndWiderForALongHeader) {
    PopoverParts parts{.scale = 1.5, .isOn = true, .title = {90, 27}};
    parts.listHeader = {400, 24};
    parts.sortMenu = {90, 30};
    parts.maxHeight = 600;
    const QSize size = PopoverGeometry(parts).size();
    // The header decides the width: 21 + 400 + 9 + 90 + 15 = 535, the header and the sort menu
    // with the space around them. The height stops at the given maximum of 600.
    EXPECT_EQ(size, QSize(21 + 400 + 9 + 90 + 15, 600));
    const PopoverLayout l = PopoverGeometry(parts).layout(size);
    EXPECT_GE(l.listHeader.width(), 400);
    EXPECT_LT(l.listHeader.right(), l.sortMenu.left());
    EXPECT_LE(l.sortMenu.right(), size.width());
}

}  // namespace
}  // namespace quorvel::shell
