/*
 * Drives the real widgets of the advanced pane, found by object name, and checks both what they
 * show and what they write to the store. The pane is built on first use over a store, a fake
 * filter service and a scripted file chooser. Clicks go in through the buttons and checkboxes;
 * service requests stay open until a test runs their callbacks, and only then may the status line
 * and buttons change. The last test measures the pane against its page and saves pictures of it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <filesystem>
#include <fstream>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "main/preferences/PreferencesTab.h"
#include "main/preferences/advanced/AdvancedPreferencesPane.h"
#include "tests/main/preferences/advanced/FakeFilterService.h"
#include "tests/main/preferences/support/PanePictures.h"
#include "tests/main/preferences/support/PaneStore.h"
#include "tests/support/TempFolder.h"

namespace quorvel::preferences {
namespace {

using Status = engines::FirewallEnforcementStatus;
using Ids = std::vector<std::string>;

QStringList rows(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
    return texts;
}

/// The pane over a real store in virtual time, a fake controller and a file chooser that hands
/// back `chosen` (nothing, like a cancelled dialog, while it is empty).
class AdvancedPreferencesPaneTest : public ::testing::Test, protected test::PaneStore {
protected:
    // The first call builds the pane, so whatever a test puts in the store or the service before
    // that is what the pane starts from.
    AdvancedPreferencesPane& pane() {
        if (!pane_) {
            AdvancedPaneServices services;
            // The callback runs before the click returns, so a test can check the store on the
            // next line. While `chosen` is empty the callback is not called at all.
            services.chooseFiles = [this](std::function<void(std::vector<std::string>)> done) {
                if (!chosen.empty()) done(chosen);
            };
            pane_ = std::make_unique<AdvancedPreferencesPane>(store, service, alerts, services);
        }
        return *pane_;
    }

    // Goes through pane(), so looking up the first widget also builds the pane. Seed the store
    // before it.
    template <typename T>
    T& child(const char* name) {
        return test::namedChild<T>(pane(), name);
    }

    test::FakeFilterService service;
    std::vector<std::string> chosen;
    // Declared last and so destroyed first, before the service and the chooser's data that it
    // uses.
    std::unique_ptr<AdvancedPreferencesPane> pane_;
};

TEST_F(AdvancedPreferencesPaneTest, ACheckboxWritesAllFourSwitchesAndTheListFollowsBlocking) {
    store.updateSettings([](AppSettings& s) {
        s.showLoopbackTraffic = true;
        s.loopbackWhitelistAppIDs = {"/usr/bin/socat"};
    });
    auto& list = child<QListWidget>("whitelistTable");
    // Blocking is still off here, and the whitelist can be edited only while blocking is on.
    EXPECT_FALSE(list.isEnabled());
    EXPECT_FALSE(child<QToolButton>("addWhitelistButton").isEnabled());
    EXPECT_EQ(rows(list), QStringList{"socat  (/usr/bin/socat)"});  // still shown while disabled
    pane().reloadFromStore();
    // Drops the announcements made so far, so that the count below covers the click alone.
    newAnnouncements();

    // What the other switches show is written with the one the user clicked, as they stand.
    child<QCheckBox>("showLoopbackCheckbox").setChecked(false);
    // In Qt click() emits clicked() while setChecked() does not. Both changes therefore reach the
    // store with this one click, as a single announcement.
    child<QCheckBox>("blockLoopbackCheckbox").click();
    EXPECT_EQ(newAnnouncements(), 1);
    EXPECT_TRUE(store.settings.blockLoopbackTraffic);
    EXPECT_FALSE(store.settings.showLoopbackTraffic);
    EXPECT_FALSE(store.settings.treatLocalAsLoopback);
    EXPECT_TRUE(list.isEnabled());
    EXPECT_TRUE(child<QToolButton>("removeWhitelistButton").isEnabled());

    child<QCheckBox>("suspendSessionCheckbox").click();
    child<QCheckBox>("treatLocalCheckbox").click();
    EXPECT_TRUE(store.settings.suspendOnUserSessionSwitch);
    EXPECT_TRUE(store.settings.treatLocalAsLoopback);
    // Blocking was switched on by an earlier click and survives the two later writes, each of
    // which carries all the switches.
    EXPECT_TRUE(store.settings.blockLoopbackTraffic);
}

TEST_F(AdvancedPreferencesPaneTest, TheListGrowsFromChosenFilesAndShrinksByTheSelectedRow) {
    // Programs, a desktop entry that starts one of them, and a file that is no program.
    test::TempFolder folder;
    // Mode 0755 gives these files the execute bits that readme.txt below is left without.
    for (const char* name : {"curl", "wget"}) {
        std::ofstream(folder / name) << "#!/bin/sh\n";
        std::filesystem::permissions(folder / name, std::filesystem::perms(0755));
    }
    // Streaming a filesystem path puts it in double quotes, so the Exec line keeps the program as
    // one word even if the folder's name has a space.
    std::ofstream(folder / "curl.desktop") << "[Desktop Entry]\nType=Application\nName=Curl\nExec=" << folder / "curl"
                                           << " %U\n";
    std::ofstream(folder / "readme.txt") << "not a program\n";
    // The whitelist holds resolved paths. Without canonical() the comparisons would fail wherever
    // the temporary folder is reached through a symbolic link.
    const std::string curl = std::filesystem::canonical(folder / "curl").string();
    const std::string wget = std::filesystem::canonical(folder / "wget").string();

    store.updateSettings([&](AppSettings& s) {
        s.blockLoopbackTraffic = true;
        s.loopbackWhitelistAppIDs = {wget};
    });
    store.apps[wget] = AppEntry{.id = wget, .name = "GNU <i>Wget</i> & co"};
    auto& list = child<QListWidget>("whitelistTable");
    auto& add = child<QToolButton>("addWhitelistButton");
    auto& remove = child<QToolButton>("removeWhitelistButton");

    add.click();  // cancelled
    EXPECT_EQ(store.settings.loopbackWhitelistAppIDs, Ids{wget});
    // Four choices add one entry: the desktop entry leads to curl, wget is already listed,
    // readme.txt is no program, and the last curl repeats the first.
    chosen = {folder / "curl.desktop", folder / "wget", folder / "readme.txt", folder / "curl"};
    add.click();
    EXPECT_EQ(store.settings.loopbackWhitelistAppIDs, (Ids{wget, curl}));
    // Names are shown as they are, never as markup.
    EXPECT_EQ(rows(list), (QStringList{QString::fromStdString("GNU <i>Wget</i> & co  (" + wget + ")"),
                                       QString::fromStdString("curl  (" + curl + ")")}));

    remove.click();  // nothing selected
    EXPECT_EQ(list.count(), 2);
    list.setCurrentRow(0);
    remove.click();
    EXPECT_EQ(store.settings.loopbackWhitelistAppIDs, Ids{curl});
    EXPECT_EQ(rows(list), QStringList{QString::fromStdString("curl  (" + curl + ")")});
}

TEST_F(AdvancedPreferencesPaneTest, TheServiceButtonsFollowTheStatusAfterEachRequest) {
    auto& label = child<QLabel>("firewallStatusLabel");
    auto& authorize = child<QPushButton>("authorizeFirewallButton");
    auto& uninstall = child<QPushButton>("uninstallHelperButton");
    EXPECT_EQ(label.text(), "Engine: Monitor Only (click Authorize to enable the filter service)");
    // isVisibleTo() tells whether the button would show if the pane did. The pane is not shown in
    // this test, so isVisible() would be false for both buttons.
    EXPECT_TRUE(authorize.isVisibleTo(&pane()));
    EXPECT_FALSE(uninstall.isVisibleTo(&pane()));

    authorize.click();
    ASSERT_EQ(service.requests.size(), 1u);
    service.current = Status::needsHelperUpgrade();
    EXPECT_EQ(authorize.text(), "Authorize Filter Service...");  // no change until the request ends
    // The request ends in failure, yet the pane still reads the status again and offers a retry.
    service.requests[0].second(false, std::nullopt);
    EXPECT_EQ(authorize.text(), "Retry Filter Service...");

    service.current = Status::activeHelperDaemon();
    authorize.click();
    service.requests[1].second(true, std::nullopt);
    EXPECT_EQ(label.text(), "Engine: Active (the filter service runs)");
    EXPECT_FALSE(authorize.isVisibleTo(&pane()));
    EXPECT_TRUE(uninstall.isVisibleTo(&pane()));

    uninstall.click();
    ASSERT_EQ(service.requests.size(), 3u);
    EXPECT_EQ(service.requests[2].first, "uninstall");
    // The status has to change before the callback runs, since the callback is what makes the pane
    // read it.
    service.current = Status::error("Unit quorvel-filter.service not found.");
    service.requests[2].second(false, std::nullopt);
    EXPECT_EQ(label.text(), "Engine: Error: Unit quorvel-filter.service not found.");
    EXPECT_EQ(authorize.text(), "Authorize Filter Service...");
    EXPECT_TRUE(authorize.isVisibleTo(&pane()));
}

TEST_F(AdvancedPreferencesPaneTest, ClearStatisticsAsksBeforeClearing) {
    store.blockedAttemptsTotal = 3;
    alerts.answer = 1;
    child<QPushButton>("clearStatsButton").click();
    EXPECT_EQ(store.blockedAttemptsTotal, 3);
    alerts.answer = 0;
    child<QPushButton>("clearStatsButton").click();
    EXPECT_EQ(store.blockedAttemptsTotal, 0);
    // One alert for the cancelled click and one for the confirmed click: the question is asked
    // each time.
    EXPECT_EQ(alerts.shown.size(), 2u);
}

TEST_F(AdvancedPreferencesPaneTest, FitsItsPageAndSavesPictures) {
    store.updateSettings([](AppSettings& s) {
        s.blockLoopbackTraffic = true;
        s.treatLocalAsLoopback = true;
        // Long names and a deeply nested path put the page width to the test, which short entries
        // would not.
        s.loopbackWhitelistAppIDs = {"/usr/bin/wget", "/opt/Local Proxy/bin/local-proxy-with-a-rather-long-name.bin",
                                     "/usr/lib/x86_64-linux-gnu/some/deeply/nested/folder/of/helpers/privoxy",
                                     "/usr/bin/curl"};
    });
    store.apps["/usr/bin/wget"] = AppEntry{.id = "/usr/bin/wget", .name = "GNU <i>Wget</i> & co"};
    const QSize page = contentSize(PreferencesTab::advanced);
    // The two statuses differ in their line and in which button shows, so the size is checked for
    // both.
    for (const Status& status : {Status::monitoringOnly(), Status::activeHelperDaemon()}) {
        service.current = status;
        pane().reloadFromStore();
        // The height is worked out for the page's own width, as wrapped text grows taller when it
        // gets narrower.
        const QSize needed = test::neededSize(pane(), page.width());
        EXPECT_LE(needed.width(), page.width()) << status.label();
        EXPECT_LE(needed.height(), page.height()) << status.label();
    }
    // The loop ends on the active status, so the pane already shows it. Reordering the statuses
    // would put the wrong picture under this name.
    EXPECT_TRUE(test::savePanePictures(pane(), page, "advanced-pane-active"));
    service.current = Status::monitoringOnly();
    pane().reloadFromStore();
    EXPECT_TRUE(test::savePanePictures(pane(), page, "advanced-pane"));
}

}  // namespace
}  // namespace quorvel::preferences
