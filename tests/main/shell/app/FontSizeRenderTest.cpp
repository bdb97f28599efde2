// Every preference pane, the popover and the details popover, rendered at the desktop's default
// font and at one and a half times its size: no label may be cut off. Each rendering is also saved,
// light and dark, under "pictures/" in the test's working folder for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "main/preferences/advanced/AdvancedPreferencesPane.h"
#include "main/preferences/general/GeneralPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPrompter.h"
#include "main/preferences/scheduler/ActivationDetailsPopover.h"
#include "main/preferences/scheduler/SchedulerPreferencesPane.h"
#include "main/preferences/window/PreferencesWindow.h"
#include "main/shell/analytics/AnalyticsWindowController.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/PopoverWindow.h"
#include "tests/main/preferences/advanced/FakeFilterService.h"
#include "tests/main/preferences/support/PanePictures.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/main/shell/support/TextFits.h"
#include "tests/main/shell/update/UpdateFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

using preferences::PreferencesTab;
using Status = engines::FirewallEnforcementStatus;

/// The application's font for one test, put back afterwards. Given as a desktop's theme gives it
/// (qt6ct, KDE): for the application and for each kind of widget, which a widget takes when the
/// style first polishes it, as it is first shown.
class AppFont {
public:
    explicit AppFont(double points) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        for (const char* kind : {"QLabel", "QPushButton", "QCheckBox", "QRadioButton", "QToolButton",
                                 "QAbstractItemView", "QListView", "QHeaderView", "QMessageBox", "QMenu"}) {
            QApplication::setFont(font, kind);
        }
    }
    ~AppFont() { QApplication::setFont(saved_); }  // the kinds' fonts go with it

private:
    QFont saved_;
};

struct Prompter final : preferences::ProfilesPrompter {
    std::optional<QString> askText(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void beep() override {}
    void chooseFiles(QWidget*, const QString&, std::function<void(QStringList)>) override {}
    void chooseColor(QWidget*, const QColor&, std::function<void(QColor)>) override {}
};

QPixmap plainIcon(const AppEntry&, bool) {
    QPixmap icon(26, 26);
    icon.fill(QColor(0x3a, 0x7b, 0xd5));
    return icon;
}

/// Saves `window` light and dark as <name>-<size>-light.png and -dark.png among the pictures.
void savePictures(QWidget& window, const QString& name, const QString& size) {
    const QString base = test::picturePath(name + "-" + size);
    window.setPalette(QApplication::style()->standardPalette());
    EXPECT_TRUE(window.grab().save(base + "-light.png"));
    window.setPalette(test::darkPanePalette());
    EXPECT_TRUE(window.grab().save(base + "-dark.png"));
    window.setPalette(QPalette());
}

void expectWhole(QWidget& window, const std::string& what) {
    for (const std::string& clipped : test::clippedTexts(window)) ADD_FAILURE() << what << ": " << clipped;
}

/// A window on the screen as a window manager leaves it: one larger than the screen's free area
/// is squeezed onto it, whatever size it asks for. Each of its texts must still be whole (or
/// scroll into view), and the window lie wholly on the screen.
void expectWholeOnScreen(QWidget& window, const std::string& what) {
    // Each level of the layouts tells the one above of a new size in an event of its own.
    for (int level = 0; level < 10; ++level) QCoreApplication::processEvents();
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << what << ": " << frame.width() << "x" << frame.height() << " at " << frame.x()
                                      << "," << frame.y() << " on a screen of " << area.width() << "x"
                                      << area.height();
    if (!area.contains(frame)) {
        window.setMinimumSize(0, 0);
        window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const QRect inner = window.geometry();
        const QRect room = area.marginsRemoved(QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                                                        frame.right() - inner.right(), frame.bottom() - inner.bottom()));
        window.setGeometry(QRect(room.topLeft(), inner.size().boundedTo(room.size())));
        QCoreApplication::processEvents();
    }
    expectWhole(window, what);
}

/// A store as a new user's after a few minutes: applications with long names, a monitored profile
/// near its limit, profiles named after networks, a schedule.
class FontSizeRenderTest : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        QStringList size{QString::number(GetParam(), 'f', 1) + "x"};
        sizeName = size.front();
        for (const char* name : {"Thunderbird Mail and News", "Firefox Web Browser", "systemd-resolved", "wget"}) {
            const std::string id = std::string("/usr/bin/") + name;
            AppEntry entry{.id = id, .name = name, .path = id};
            entry.lastActivityDate = time.now();
            entry.sessionBytes = 123'400'000;
            entry.currentDownloadBps = 12'500'000;
            entry.currentUploadBps = 99'900;
            store.apps.emplace(id, entry);
        }
        store.setAppAllowed("/usr/bin/wget", false);
        TrafficProfile home = TrafficProfile::makeDefault({}, time.now());
        home.id = Uuid::random();
        home.name = "Home Wi-Fi with a long network name";
        home.origin = ProfileOrigin::automatic;
        home.monitorTraffic = true;
        home.limitValue = 2;
        home.limitUnit = DataLimitUnit::gb;
        home.usedBytes = 1'900'000'000;
        auto profiles = store.profiles;
        profiles.push_back(home);
        store.updateProfiles(profiles, ProfileSwitchMode::manual);
        store.selectManualProfile(home.id);
        store.updateSchedules({ScheduledActivation(Uuid::random(), 0, 108, 132, home.id, std::nullopt)}, true);
        store.setFilteringEnabled(true, false, false);
        time.drain();
    }

    double scale() const { return GetParam(); }

    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    QString sizeName;
};

TEST_P(FontSizeRenderTest, ThePopoverShowsEveryTextWhole) {
    const AppFont font(9 * scale());
    AppIconCache icons{main, time.makeQueue(), [] { return DesktopEntryIndex{}; }};
    Status status = Status::monitoringOnly();
    PopoverWindow popover{{.store = store,
                           .center = state.center,
                           .icons = icons,
                           .engines = {.firewallStatus = [&] { return status; }},
                           .didClose = {}}};
    // The longest states: a wrapping banner beside its button, a preset line saying the filter is
    // not active, the data-limit bar and the search row.
    state.filter.enforcing = false;
    store.activatePreset(QuickPresetMode::blockAll);
    store.settings.sortMode = AppSortMode::stateThenUsage;
    time.drain();
    popover.showAsWindow();
    expectWhole(popover, "monitor-only");
    savePictures(popover, "popover-monitor-only", sizeName);

    state.filter.enforcing = true;
    status = Status::activeHelperDaemon();
    auto profiles = store.profiles;
    profiles.back().usedBytes = profiles.back().limitBytes();
    store.updateProfiles(profiles, ProfileSwitchMode::manual);
    store.activatePreset(QuickPresetMode::deepWork);
    time.drain();
    popover.refreshUI();
    expectWhole(popover, "lockdown");
    ASSERT_TRUE(popover.presentation().banner);
    EXPECT_EQ(popover.presentation().banner->title.text, "Profile data limit reached");
    savePictures(popover, "popover-lockdown", sizeName);

    store.setFilteringEnabled(false, false, false);
    time.drain();
    expectWhole(popover, "off");
    EXPECT_GE(popover.width(), qRound(336 * scale()) - 1);
}

TEST_P(FontSizeRenderTest, EveryPreferencePaneShowsEveryTextWhole) {
    const AppFont font(9 * scale());
    test::RecordingAlerts alerts;
    Prompter prompter;
    test::FakeFilterService filterService;
    preferences::PreferencesPanes panes;
    preferences::GeneralPaneServices general;
    general.hotkeyAvailability = [] { return preferences::HotkeyAvailability::heldByAnotherProgram; };  // the longest note
    panes.general = std::make_unique<preferences::GeneralPreferencesPane>(store, alerts, general);
    panes.profiles =
        std::make_unique<preferences::ProfilesPreferencesPane>(store, prompter, time.clock(), plainIcon);
    preferences::SchedulerPaneServices scheduler;
    scheduler.localNow = [] { return LocalDateTime{2026, 3, 2, 10, 0, 0, 0}; };
    panes.scheduler = std::make_unique<preferences::SchedulerPreferencesPane>(store, scheduler);
    panes.advanced = std::make_unique<preferences::AdvancedPreferencesPane>(store, filterService, alerts,
                                                                            preferences::AdvancedPaneServices{});
    auto* profilesPane = static_cast<preferences::ProfilesPreferencesPane*>(panes.profiles.get());
    preferences::PreferencesWindow window(std::move(panes));

    for (const PreferencesTab tab : preferences::kAllPreferencesTabs) {
        window.show(tab);
        const QString name = QString::fromUtf8(preferences::rawValue(tab).data()).toLower();
        expectWholeOnScreen(window, name.toStdString());
        const QSize drawn = preferences::contentSize(tab);
        EXPECT_GE(window.pane(tab).width(), drawn.width()) << name.toStdString();
        EXPECT_GE(window.pane(tab).height(), drawn.height()) << name.toStdString();
        savePictures(window, "preferences-" + name, sizeName);
        if (tab == PreferencesTab::profiles) {
            profilesPane->showDetail(1);
            expectWholeOnScreen(window, "profiles, applications");
            savePictures(window, "preferences-profiles-applications", sizeName);
            profilesPane->showDetail(0);
            // Renewed daily, a longer description than monthly's: the window follows the page.
            auto* renewal = window.findChild<QComboBox*>("renewalPopup");
            ASSERT_NE(renewal, nullptr);
            renewal->setCurrentIndex(1);
            emit renewal->activated(1);
            ASSERT_EQ(window.findChild<QLabel*>("renewalDescLabel")->text(), "Traffic will be reset every day at midnight");
            expectWholeOnScreen(window, "profiles, renewed daily");
        }
    }
    // A new user's first look: the default profile, with its long hint, renewed daily, on a page
    // first shown after another.
    auto profiles = store.profiles;
    const auto defaultProfile = std::find_if(profiles.begin(), profiles.end(), [](const TrafficProfile& p) {
        return p.origin == ProfileOrigin::defaultProfile;
    });
    ASSERT_NE(defaultProfile, profiles.end());
    defaultProfile->renewalPeriod = RenewalPeriod::daily;
    store.updateProfiles(profiles, ProfileSwitchMode::manual);
    store.selectManualProfile(defaultProfile->id);
    time.drain();
    preferences::PreferencesPanes newUser;
    newUser.profiles = std::make_unique<preferences::ProfilesPreferencesPane>(store, prompter, time.clock(), plainIcon);
    preferences::PreferencesWindow firstLook(std::move(newUser));
    firstLook.show(PreferencesTab::general);
    firstLook.show(PreferencesTab::profiles);
    expectWholeOnScreen(firstLook, "profiles, the default profile");
    savePictures(firstLook, "preferences-profiles-default", sizeName);
    firstLook.close();

    preferences::ActivationDetailsPopover details(store.schedules.front(), store.profiles, {});
    details.show();
    expectWhole(details, "details popover");
    savePictures(details, "activation-details", sizeName);
}

TEST_P(FontSizeRenderTest, TheAnalyticsWindowShowsEveryTextWhole) {
    const AppFont font(9 * scale());
    AnalyticsWindowController analytics(store, state.center, time.clock());
    analytics.show();
    expectWholeOnScreen(analytics.window(), "analytics");
    savePictures(analytics.window(), "analytics", sizeName);
}

// The default 9 points, half as large again, and a 15-point desktop font.
INSTANTIATE_TEST_SUITE_P(DefaultAndLarger, FontSizeRenderTest, ::testing::Values(1.0, 1.5, 15.0 / 9),
                         [](const auto& info) {
                             return info.param == 1.0 ? "DefaultFont" : info.param == 1.5 ? "LargerFont" : "Font15pt";
                         });

}  // namespace
}  // namespace quorvel::shell
