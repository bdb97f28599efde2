/*
 * Checks the preferences window from its smallest parts upward: tab labels, the navigator's
 * decision on when a draft is committed, then controller and window together, and last the drawn
 * icons. The fixture's panes write every reload and commit into one shared log, so the tests can
 * compare the order of calls across pages and not just their number. Showing a page logs a reload
 * too, so tests that look at a later step first bring the window to its starting page and then
 * clear the log.
 */
#include "main/preferences/window/PreferencesWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QToolBar>
#include <string>
#include <vector>

#include "main/preferences/window/PreferencesNavigator.h"
#include "main/preferences/window/TabIcons.h"
#include "tests/main/shell/support/Pictures.h"

namespace quorvel::preferences {
namespace {

TEST(PreferencesTab, IsMadeFromExactlyItsFourLabels) {
    // Matching is exact: a lower-case first letter, a trailing space, an empty text and the tool
    // bar's own object name all give no tab.
    const std::pair<const char*, std::optional<PreferencesTab>> cases[] = {
        {"General", PreferencesTab::general},  {"Profiles", PreferencesTab::profiles},
        {"Scheduler", PreferencesTab::scheduler}, {"Advanced", PreferencesTab::advanced},
        {"general", std::nullopt},             {"Scheduler ", std::nullopt},
        {"", std::nullopt},                    {"QuorvelPrefsToolbar", std::nullopt},
    };
    for (const auto& [text, tab] : cases) EXPECT_EQ(preferencesTabFrom(text), tab) << text;
}

TEST(PreferencesNavigator, CommitsTheSchedulerDraftOnEverySelectionWhileItsPageIsShown) {
    using T = PreferencesTab;
    const struct {
        std::vector<T> selections;
        int commits;
    } cases[] = {
        {{T::scheduler, T::profiles}, 1},
        {{T::profiles, T::advanced, T::general, T::profiles}, 0},
        {{T::scheduler, T::scheduler, T::scheduler}, 2},  // selecting it again reloads it: written first
        {{T::scheduler, T::general, T::scheduler, T::advanced}, 2},
    };
    // A commit is due when a selection is made while the scheduler is current, whatever is
    // selected next. In the last case the second and fourth selections leave the scheduler, which
    // gives 2; the first case gives 1, so a fresh navigator does not start on the scheduler.
    for (const auto& c : cases) {
        PreferencesNavigator navigator;
        int commits = 0;
        for (const T tab : c.selections) commits += navigator.select(tab) ? 1 : 0;
        EXPECT_EQ(commits, c.commits);
        EXPECT_EQ(navigator.currentTab(), c.selections.back());
        // Asked after the last selection, so the answer depends on the page left showing and not
        // on the pages visited before.
        EXPECT_EQ(navigator.commitOnClose(), c.selections.back() == T::scheduler);
    }
}

/// A page that counts what the window asks of it.
class CountingPane final : public PreferencesPane {
public:
    explicit CountingPane(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void reloadFromStore() override { log_.push_back("reload " + name_); }
    void commitPendingEdits() override { log_.push_back("commit " + name_); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class PreferencesWindowTest : public ::testing::Test {
protected:
    PreferencesWindowTest()
        : controller([this] {
              ++made;
              PreferencesPanes panes;
              panes.general = std::make_unique<CountingPane>(log, "General");
              panes.profiles = std::make_unique<CountingPane>(log, "Profiles");
              panes.scheduler = std::make_unique<CountingPane>(log, "Scheduler");
              // Advanced left out: a placeholder stands in.
              return panes;
          }) {}

    void click(PreferencesTab tab) { controller.window().tabAction(tab)->trigger(); }

    // The log and the counter stand before the controller because the factory and the panes refer
    // to them. Members are destroyed in reverse order, so the panes are gone before the log they
    // write to.
    std::vector<std::string> log;
    int made = 0;
    PreferencesWindowController controller;
};

TEST_F(PreferencesWindowTest, OpensOnceOnTheGeneralPage) {
    EXPECT_FALSE(controller.hasWindow());
    controller.show();
    PreferencesWindow& window = controller.window();
    EXPECT_EQ(window.windowTitle(), "Quorvel Preferences");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.currentTab(), PreferencesTab::general);
    // Measured on the central widget, which leaves the tool bar's height out of the expected size.
    EXPECT_EQ(window.centralWidget()->size(), QSize(480, 486));
    EXPECT_TRUE(window.tabAction(PreferencesTab::general)->isChecked());
    controller.show(PreferencesTab::profiles);
    // Comparing addresses shows that a second show reuses the window, and the count of 1 that the
    // panes were not built again.
    EXPECT_EQ(&controller.window(), &window);
    EXPECT_EQ(made, 1);
    QStringList labels;
    for (QAction* action : window.findChild<QToolBar*>("QuorvelPrefsToolbar")->actions()) labels << action->text();
    EXPECT_EQ(labels, (QStringList{"General", "Profiles", "Scheduler", "Advanced"}));
}

TEST_F(PreferencesWindowTest, TakesEachPagesSizeKeepingTheTopEdge) {
    controller.show();
    PreferencesWindow& window = controller.window();
    window.move(40, 80);  // room for the widest page on the test's 800-point screen
    const QRect before = window.geometry();
    for (const auto tab : {PreferencesTab::scheduler, PreferencesTab::advanced, PreferencesTab::profiles,
                           PreferencesTab::general}) {
        click(tab);
        EXPECT_EQ(window.centralWidget()->size(), contentSize(tab)) << rawValue(tab);
        EXPECT_EQ(window.geometry().topLeft(), before.topLeft()) << rawValue(tab);
    }
    // Back on General, where it started, the window has its first geometry again, so four resizes
    // add up to no drift.
    EXPECT_EQ(window.geometry(), before);
}

TEST_F(PreferencesWindowTest, ReloadsOnEverySelectionAndCommitsTheSchedulerBeforeAnyOther) {
    controller.show();
    log.clear();
    click(PreferencesTab::scheduler);
    click(PreferencesTab::scheduler);                  // its tool-bar item again
    controller.show(PreferencesTab::scheduler);        // the clock's Alt-click while it shows
    click(PreferencesTab::profiles);
    click(PreferencesTab::general);
    // The five selections give eight entries: the first only reloads, the two repeats and the move
    // to Profiles each commit and then reload, and General only reloads because Profiles has
    // nothing to commit.
    EXPECT_EQ(log, (std::vector<std::string>{"reload Scheduler", "commit Scheduler", "reload Scheduler",
                                             "commit Scheduler", "reload Scheduler", "commit Scheduler",
                                             "reload Profiles", "reload General"}));
}

TEST_F(PreferencesWindowTest, QuittingCommitsTheSchedulerOnlyWhileItsPageIsShown) {
    controller.show(PreferencesTab::profiles);
    PreferencesWindow& window = controller.window();
    log.clear();
    window.commitPendingEdits();
    EXPECT_TRUE(log.empty());

    controller.show(PreferencesTab::scheduler);
    log.clear();
    window.commitPendingEdits();
    EXPECT_EQ(log, (std::vector<std::string>{"commit Scheduler"}));

    window.close();  // written on closing; nothing is left for the quit
    // Drops the commit that closing has just logged, so the check below sees only what the later
    // call adds.
    log.clear();
    window.commitPendingEdits();
    EXPECT_TRUE(log.empty());
}

TEST_F(PreferencesWindowTest, ClosingHidesAndCommitsOnlyOnTheSchedulerPage) {
    controller.show(PreferencesTab::profiles);
    PreferencesWindow& window = controller.window();
    log.clear();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(log.empty());

    // The reference taken before closing is used again below, so closing may hide the window but
    // must not destroy it.
    controller.show(PreferencesTab::scheduler);
    log.clear();
    window.close();
    EXPECT_EQ(log, (std::vector<std::string>{"commit Scheduler"}));
    EXPECT_EQ(window.currentTab(), PreferencesTab::scheduler);  // kept for the next opening
}

TEST_F(PreferencesWindowTest, ShowMarksTheToolbarItemWhereSelectTabDoesNot) {
    controller.show();
    PreferencesWindow& window = controller.window();
    window.selectTab(PreferencesTab::advanced);
    // The mark stays on General although Advanced was selected; going through the controller moves
    // page and mark together.
    EXPECT_TRUE(window.tabAction(PreferencesTab::general)->isChecked());
    controller.show(PreferencesTab::scheduler);
    EXPECT_TRUE(window.tabAction(PreferencesTab::scheduler)->isChecked());
}

TEST(TabIcons, DrawnIconsShowInkOnEveryPage) {
    for (const auto tab : kAllPreferencesTabs) {
        const QImage image = drawnTabIcon(tab, Qt::black).pixmap(32, 32).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Counts pixels more than half opaque, so the ink's colour does not matter and a
            // transparent ground adds nothing. At 32 by 32 there are 1024 pixels, of which more
            // than 60 must be inked.
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
        }
        EXPECT_GT(inked, 60) << rawValue(tab);
    }
}

TEST(PreferencesWindowPicture, ToolbarInLightAndDark) {
    // Not a check: the tool bar with its drawn icons, to look at.
    QImage sheet(700, 2 * 90, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    int row = 0;
    for (const bool dark : {false, true}) {
        // Built without panes, since only the tool bar is drawn.
        PreferencesWindow window{PreferencesPanes{}};
        QPalette palette;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
            palette.setColor(QPalette::ButtonText, Qt::white);
        }
        window.setPalette(palette);
        window.tabAction(PreferencesTab::profiles)->setChecked(true);
        // Each bar gets a strip 90 pixels high: light at 0, dark at 90, which fills the sheet's
        // 180.
        painter.drawImage(0, row++ * 90, window.findChild<QToolBar*>()->grab().toImage());
    }
    // Drawing has to be finished before the image is saved.
    painter.end();
    sheet.save(test::picturePath("preferences-toolbar.png"));
}

}  // namespace
}  // namespace quorvel::preferences
