// Every window of the program on a laptop's screen at 150 % (see SmallScaledScreenMain.cpp): each
// opens wholly on the screen's free area, no larger than it, with every text whole; a page that
// cannot shrink that far scrolls. Each window is saved, light and dark, among the pictures.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <sstream>

#include "main/preferences/advanced/AdvancedPreferencesPane.h"
#include "main/preferences/general/GeneralPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPrompter.h"
#include "main/preferences/scheduler/SchedulerPreferencesPane.h"
#include "main/preferences/window/PreferencesWindow.h"
#include "main/shell/about/AboutWindow.h"
#include "main/shell/about/HelpWindow.h"
#include "main/shell/analytics/AnalyticsWindowController.h"
#include "main/shell/app/QtAlertPresenter.h"
#include "main/shell/app/UpdateCheckingWindow.h"
#include "tests/main/preferences/advanced/FakeFilterService.h"
#include "tests/main/preferences/support/PanePictures.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/main/shell/support/TextFits.h"
#include "tests/main/shell/update/UpdateFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

using preferences::PreferencesTab;

std::string text(const QRect& rect) {
    std::ostringstream out;
    out << rect.width() << "x" << rect.height() << " at " << rect.x() << "," << rect.y();
    return out.str();
}

struct Prompter final : preferences::ProfilesPrompter {
    std::optional<QString> askText(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void beep() override {}
    void chooseFiles(QWidget*, const QString&, std::function<void(QStringList)>) override {}
    void chooseColor(QWidget*, const QColor&, std::function<void(QColor)>) override {}
};

/// A new user's store a few minutes in: applications with long names, a monitored profile named
/// after its network, a schedule.
class SmallScaledScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"Thunderbird Mail and News", "Firefox Web Browser", "systemd-resolved", "wget"}) {
            const std::string id = std::string("/usr/bin/") + name;
            AppEntry entry{.id = id, .name = name, .path = id};
            entry.lastActivityDate = time.now();
            entry.sessionBytes = 123'400'000;
            store.apps.emplace(id, entry);
        }
        TrafficProfile home = TrafficProfile::makeDefault({}, time.now());
        home.id = Uuid::random();
        home.name = "Home Wi-Fi with a long network name";
        home.origin = ProfileOrigin::automatic;
        home.monitorTraffic = true;
        auto profiles = store.profiles;
        profiles.push_back(home);
        store.updateProfiles(profiles, ProfileSwitchMode::manual);
        store.selectManualProfile(home.id);
        store.updateSchedules({ScheduledActivation(Uuid::random(), 6, 108, 132, home.id, std::nullopt)}, true);
        time.drain();
    }

    static QRect freeArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    /// Where the window and the frame a common window manager puts around it would lie: a title bar
    /// of 24 points (about 36 pixels at 150 %) and thin borders around the window where it is (as
    /// long as Qt knows no frame, a window is placed by its own corner). The offscreen windows
    /// have no frame.
    static QRect framed(const QWidget& window) { return window.geometry().marginsAdded({1, 24, 1, 1}); }

    /// The window, shown, lies wholly in the free area with its frame and with every text whole;
    /// saved as <name>.
    static void expectOnScreen(QWidget& window, const QString& name) {
        // Each level of the layouts tells the one above of a new size in an event of its own.
        for (int level = 0; level < 10; ++level) QCoreApplication::processEvents();
        const std::string what = name.toStdString();
        EXPECT_TRUE(window.isVisible()) << what;
        EXPECT_TRUE(freeArea().contains(framed(window)))
            << what << ": " << text(framed(window)) << " with its frame on a free area of " << text(freeArea());
        for (const std::string& clipped : test::clippedTexts(window)) ADD_FAILURE() << what << ": " << clipped;
        const QString base = test::picturePath("small-screen-" + name);
        window.setPalette(QApplication::style()->standardPalette());
        EXPECT_TRUE(window.grab().save(base + "-light.png"));
        window.setPalette(test::darkPanePalette());
        EXPECT_TRUE(window.grab().save(base + "-dark.png"));
        window.setPalette(QPalette());
    }

    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
};

TEST_F(SmallScaledScreenTest, IsALaptopScreenAt150Percent) {
    EXPECT_EQ(freeArea(), QRect(0, 0, 853, 533));
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
}

TEST_F(SmallScaledScreenTest, ThePreferencesWindowFitsOnEveryPageAndScrollsWhatItCannotShow) {
    test::RecordingAlerts alerts;
    Prompter prompter;
    test::FakeFilterService filterService;
    preferences::PreferencesPanes panes;
    panes.general = std::make_unique<preferences::GeneralPreferencesPane>(store, alerts, preferences::GeneralPaneServices{});
    panes.profiles = std::make_unique<preferences::ProfilesPreferencesPane>(
        store, prompter, time.clock(), [](const AppEntry&, bool) { return QPixmap(); });
    preferences::SchedulerPaneServices scheduler;
    scheduler.localNow = [] { return LocalDateTime{2026, 3, 2, 10, 0, 0, 0}; };
    panes.scheduler = std::make_unique<preferences::SchedulerPreferencesPane>(store, scheduler);
    panes.advanced = std::make_unique<preferences::AdvancedPreferencesPane>(store, filterService, alerts,
                                                                            preferences::AdvancedPaneServices{});
    preferences::PreferencesWindow window(std::move(panes));

    for (const PreferencesTab tab : preferences::kAllPreferencesTabs) {
        window.show(tab);
        const QString name = QString::fromUtf8(preferences::rawValue(tab).data()).toLower();
        expectOnScreen(window, "preferences-" + name);
        // The page keeps the size it needs: the window shows it whole or scrolls to every part of it.
        auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
        ASSERT_NE(scroll, nullptr);
        const QWidget& page = window.pane(tab);
        EXPECT_GE(page.width(), page.minimumSizeHint().width()) << name.toStdString();
        const QSize shown = scroll->viewport()->size();
        const QSize content = scroll->widget()->size();
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), std::max(0, content.width() - shown.width())) << name.toStdString();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, content.height() - shown.height())) << name.toStdString();
    }
    // The loopback list keeps every side of its frame: on a screen scaled by a fraction its
    // content could round onto the frame's right and bottom lines.
    window.show(PreferencesTab::advanced);
    QCoreApplication::processEvents();
    const QWidget* list = window.findChild<QWidget*>("whitelistTable");
    ASSERT_NE(list, nullptr);
    const QImage shot = window.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QRect box(list->mapTo(&window, QPoint()), list->size());
    const int inside = qGray(shot.pixel(qRound(box.center().x() * ratio), qRound(box.center().y() * ratio)));
    // Some pixel within two of the edge's middle darker than the list's inside: its line.
    const auto lineAt = [&](QPoint edge) {
        const QPoint at(qRound(edge.x() * ratio), qRound(edge.y() * ratio));
        for (int dx = -2; dx <= 2; ++dx) {
            for (int dy = -2; dy <= 2; ++dy) {
                const QPoint p = at + QPoint(dx, dy);
                if (shot.rect().contains(p) && qGray(shot.pixel(p)) < inside - 20) return true;
            }
        }
        return false;
    };
    const QPoint middle = box.center();
    EXPECT_TRUE(lineAt({box.left(), middle.y()})) << "left";
    EXPECT_TRUE(lineAt({box.right(), middle.y()})) << "right";
    EXPECT_TRUE(lineAt({middle.x(), box.top()})) << "top";
    EXPECT_TRUE(lineAt({middle.x(), box.bottom()})) << "bottom";

    // A page chosen while the window is open keeps its top edge where the screen has room below.
    window.move(window.x(), freeArea().top() + 40);
    window.selectTab(PreferencesTab::general);
    QCoreApplication::processEvents();
    EXPECT_TRUE(freeArea().contains(framed(window))) << text(framed(window));
}

TEST_F(SmallScaledScreenTest, TheOtherWindowsFitAndOpenWhollyOnTheScreen) {
    AnalyticsWindowController analytics(store, state.center, time.clock());
    analytics.show();
    expectOnScreen(analytics.window(), "analytics");
    analytics.window().close();

    RecordingOpener links;
    AboutWindow about({.links = links, .checkForUpdates = {}});
    about.show();
    expectOnScreen(about, "about");
    about.close();

    HelpWindow manual(links);
    manual.show();
    expectOnScreen(manual, "manual");
    manual.close();

    UpdateCheckingWindow checking([] {});
    checking.setShown(true);
    expectOnScreen(*checking.window(), "update-checking");
    checking.setShown(false);

    std::vector<QAbstractButton*> buttons;
    const auto alert = makeAlertBox({.style = engines::Alert::Style::informational,
                                     .messageText = "Unable to Check for Updates",
                                     .informativeText = "Could not reach updates.tarnwyk.com (The request timed out). "
                                                        "Please try again when online.",
                                     .buttons = {"OK"}},
                                    buttons);
    alert->show();
    expectOnScreen(*alert, "alert");
}

}  // namespace
}  // namespace quorvel::shell
