/*
 * Checks the text and button flags shown for the filter service, the helpers that build whitelist
 * rows and lists, and the model that ties them to a store. The first tests pass plain values to
 * free functions. The fixture tests drive a model built on first use; the fake service queues its
 * requests together with their completion callbacks, so a test chooses when each one ends. Results
 * are read back from the store, the recorded alerts and a counter of reload requests.
 */
#include <gtest/gtest.h>

#include "main/preferences/advanced/AdvancedPreferencesModel.h"
#include "tests/main/preferences/advanced/FakeFilterService.h"
#include "tests/main/preferences/support/PaneStore.h"

namespace quorvel::preferences {
namespace {

using Status = engines::FirewallEnforcementStatus;
using Ids = std::vector<std::string>;

TEST(FilterServiceViewTest, EachStatusShowsItsLineAndOneButton) {
    struct Case {
        Status status;
        FilterServiceView view;
    };
    // A view lists the status line, whether the authorize button shows, that button's title, and
    // whether the uninstall button shows. The title is filled in even while its button is hidden,
    // so it is part of the expected value.
    const Case cases[] = {
        {Status::monitoringOnly(),
         {"Engine: Monitor Only (click Authorize to enable the filter service)", true, "Authorize Filter Service...",
          false}},
        {Status::error("Access denied"), {"Engine: Error: Access denied", true, "Authorize Filter Service...", false}},
        {Status::needsHelperUpgrade(),
         {"Engine: Filter Service Approval Pending (approve it in the authentication dialog)", true,
          "Retry Filter Service...", false}},
        {Status::activeHelperDaemon(),
         {"Engine: Active (the filter service runs)", false, "Authorize Filter Service...", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(presentFilterService(c.status), c.view) << c.status.label();

    // A copy outside the installed bundle cannot activate the service: it says so and offers nothing.
    const FilterServiceView notInstalled{
        "Engine: Monitor Only (only Quorvel installed in /opt/Quorvel can enable the filter service)", false,
        "Authorize Filter Service...", false};
    // Three different statuses give the same view here; even the error text "x" is left out of the
    // line.
    for (const Status& status : {Status::monitoringOnly(), Status::needsHelperUpgrade(), Status::error("x")}) {
        EXPECT_EQ(presentFilterService(status, false), notInstalled) << status.label();
    }
    // The uninstall flag stays true, so a service that already runs can still be removed from such
    // a copy.
    EXPECT_EQ(presentFilterService(Status::activeHelperDaemon(), false),
              (FilterServiceView{"Engine: Monitor Only (the filter service runs, but takes its rules only from Quorvel "
                                 "installed in /opt/Quorvel)",
                                 false, "Authorize Filter Service...", true}));
}

TEST(WhitelistTest, RowsNameKnownAndUnknownApplications) {
    std::map<std::string, AppEntry> apps;
    apps["/usr/bin/curl"] = AppEntry{.id = "/usr/bin/curl", .name = "cURL <b>&</b>"};
    // The map has no entry for this group, so "Firefox" is taken from the identifier itself.
    EXPECT_EQ(whitelistRowText("quorvel.group.Firefox", apps), "Firefox  (quorvel.group.Firefox)");
    EXPECT_EQ(whitelistRowText("/usr/bin/curl", apps), "cURL <b>&</b>  (/usr/bin/curl)");
    EXPECT_EQ(whitelistRowText("/usr/bin/firefox-esr", apps), "firefox-esr  (/usr/bin/firefox-esr)");
    EXPECT_EQ(whitelistRowText("/opt/Foo Bar.app", apps), "Foo Bar  (/opt/Foo Bar.app)");
    // The trailing slash is ignored and only the last extension goes: "tool.tar.gz" becomes
    // "tool.tar".
    EXPECT_EQ(whitelistRowText("/srv/tool.tar.gz/", apps), "tool.tar  (/srv/tool.tar.gz/)");
    // A leading dot starts the name, not an extension, so ".proxy" stays whole.
    EXPECT_EQ(whitelistRowText("/home/u/.proxy", apps), ".proxy  (/home/u/.proxy)");
}

TEST(WhitelistTest, AddingKeepsOneOfEachAndRemovingDropsEveryCopy) {
    // Existing entries keep their order in front: "/a" is already there, the second "/c" is a
    // repeat, and "/c" and "/d" go to the end.
    EXPECT_EQ(whitelistAdding({"/a", "/b"}, {"/c", "/a", "/c", "/d"}), (Ids{"/a", "/b", "/c", "/d"}));
    EXPECT_EQ(whitelistAdding({}, {}), Ids{});
    EXPECT_EQ(whitelistRemoving({"/a", "/b", "/a", "/c", "/a"}, "/a"), (Ids{"/b", "/c"}));
    EXPECT_EQ(whitelistRemoving({"/a", "/b"}, "/x"), (Ids{"/a", "/b"}));
}

/// The model over a real store in virtual time and a fake controller.
class AdvancedPreferencesModelTest : public ::testing::Test, protected test::PaneStore {
protected:
    // Built on the first call, so a test can prepare the store and the service before the model's
    // constructor runs.
    AdvancedPreferencesModel& model() {
        if (!model_) {
            model_.emplace(store, service, alerts);
            model_->onReloadNeeded = [this] { ++reloads; };
        }
        return *model_;
    }

    test::FakeFilterService service;
    int reloads = 0;
    // Declared last and so destroyed first, while the service and the base class's store it was
    // given still exist.
    std::optional<AdvancedPreferencesModel> model_;
};

TEST_F(AdvancedPreferencesModelTest, ReloadRechecksTheServiceAndShowsTheStatusKnownThen) {
    service.current = Status::needsHelperUpgrade();
    const auto view = model().reload();
    // One check in total: building the model adds none of its own.
    EXPECT_EQ(service.checks, 1);
    EXPECT_EQ(view.filterService.authorizeTitle, "Retry Filter Service...");
}

TEST_F(AdvancedPreferencesModelTest, RequestsReloadWhenTheyEndWhileThePaneLives) {
    model().authorizeFilterService();
    model().uninstallFilterService();
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(service.requests[0].first, "authorize");
    EXPECT_EQ(service.requests[1].first, "uninstall");
    service.requests[0].second(false, "Not authorised");  // the outcome is the controller's to tell
    EXPECT_EQ(reloads, 1);
    // The second request is still open when the model goes. Its late callback must do nothing, so
    // the count stays at 1.
    model_.reset();
    service.requests[1].second(true, std::nullopt);
    EXPECT_EQ(reloads, 1);
}

TEST_F(AdvancedPreferencesModelTest, ClearingStatisticsAsksFirstAndLeavesRulesAlone) {
    store.apps["/usr/bin/curl"] = AppEntry{.id = "/usr/bin/curl", .name = "curl", .sessionBytes = 10, .dayBytes = 20,
                                           .monthBytes = 30, .loopbackSessionBytes = 5};
    store.dailyHistory["2026-12-16"] = 99;
    store.blockedAttemptsTotal = 4;
    store.updateSettings([](AppSettings& s) {
        s.blockLoopbackTraffic = true;
        s.loopbackWhitelistAppIDs = {"/usr/bin/curl"};
    });
    const AppSettings settingsBefore = store.settings;
    const auto profilesBefore = store.profiles.size();

    alerts.answer = 1;  // "Cancel"
    model().clearStatistics();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0], clearStatisticsAlert());
    EXPECT_EQ(alerts.shown[0].style, engines::Alert::Style::warning);
    EXPECT_EQ(store.apps["/usr/bin/curl"].sessionBytes, 10);
    EXPECT_EQ(store.blockedAttemptsTotal, 4);

    alerts.answer = 0;  // "Clear Statistics"
    model().clearStatistics();
    const AppEntry& curl = store.apps["/usr/bin/curl"];
    // The counters began at 10, 20, 30 and 5, so the sum falls from 65 to 0.
    EXPECT_EQ(curl.sessionBytes + curl.dayBytes + curl.monthBytes + curl.loopbackSessionBytes, 0);
    EXPECT_TRUE(store.dailyHistory.empty());
    EXPECT_EQ(store.blockedAttemptsTotal, 0);
    EXPECT_EQ(store.settings, settingsBefore);
    EXPECT_EQ(store.profiles.size(), profilesBefore);
    EXPECT_EQ(reloads, 0);
}

TEST_F(AdvancedPreferencesModelTest, RemovingUsesTheRowsAsLastShown) {
    store.updateSettings([](AppSettings& s) { s.loopbackWhitelistAppIDs = {"/a", "/b", "/a"}; });
    model().reload();
    // With three rows, 3 is the first index past the end, and -1 is what a Qt list reports when no
    // row is current.
    for (int outside : {-1, 3, 40}) model().removeWhitelistRow(outside);
    EXPECT_EQ(store.settings.loopbackWhitelistAppIDs, (Ids{"/a", "/b", "/a"}));
    // Row 2 is the second "/a", but removal goes by identifier, so row 0 disappears with it.
    model().removeWhitelistRow(2);
    EXPECT_EQ(store.settings.loopbackWhitelistAppIDs, Ids{"/b"});
}

}  // namespace
}  // namespace quorvel::preferences
