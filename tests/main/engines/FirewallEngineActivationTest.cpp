/*
 * Drives the firewall controller through enabling, approval, refresh and removal on virtual time,
 * with the test playing both the system and the filter service. A test sets the stored
 * configuration, starts the engine, answers through a recorded request's delegate or the last
 * ping, and drains the queues so that posted work arrives. Status, authorisation, announcements
 * and completions are checked separately because a failure may change one and leave another as it
 * was. Records outlive an engine that is re-created within a test, so the tests clear the ones
 * they go on to count.
 */
#include <gtest/gtest.h>

#include "tests/main/engines/FirewallFixture.h"

namespace quorvel::test {
namespace {

using engines::FirewallEnforcementStatus;
using Status = FirewallEnforcementStatus;

// The call count tells a completion that has not run from one that reported failure, since both
// leave success false.
struct CompletionRecord {
    int calls = 0;
    bool success = false;
    std::optional<std::string> message;
    // The callback writes through a pointer to this record, so the record must stay in place for
    // as long as the engine may still call it.
    engines::FirewallEngine::Completion callback() {
        return [this](bool ok, std::optional<std::string> text) {
            ++calls;
            success = ok;
            message = std::move(text);
        };
    }
};

// The labels are compared in full because they are the text of the status; errors are equal only
// when their messages are.
TEST(FirewallEnforcementStatusTest, LabelsAndEquality) {
    EXPECT_EQ(Status::error("Not authorized").label(), "Error: Not authorized");
    EXPECT_EQ(Status::monitoringOnly().label(), "Monitor Only (click Authorize to enable the filter service)");
    EXPECT_EQ(Status::activeHelperDaemon().label(), "Active (the filter service runs)");
    EXPECT_EQ(Status::needsHelperUpgrade().label(),
              "Filter Service Approval Pending (approve it in the authentication dialog)");

    EXPECT_EQ(Status::error("a"), Status::error("a"));
    EXPECT_NE(Status::error("a"), Status::error("b"));
    // An error with empty text is still an error, so equality has to look at the kind of status as
    // well as the message.
    EXPECT_NE(Status::error(""), Status::monitoringOnly());
    EXPECT_NE(Status::activeHelperDaemon(), Status::needsHelperUpgrade());
}

// Adds no set-up of its own: the configuration and the program path have to be in place before a
// test calls startEngine, which reads both.
class FirewallActivationTest : public FirewallFixture {};

// Runs one start per stored configuration. Only an enabled configuration that still has its
// provider part authorises the engine; a disabled, incomplete or missing one leaves it monitoring.
TEST_F(FirewallActivationTest, CheckAtCreationFollowsTheConfiguration) {
    struct Case {
        const char* name;
        std::optional<std::string> loadError;
        sysext::FilterConfiguration stored;
        Status status;
        bool authorized;
        // Expected state announcements during the start: 0 when the configuration cannot be
        // loaded, 1 when the load succeeds, whatever it contains.
        int posts;
    };
    // Switched on but without its provider part, which must count as not enabled.
    auto noProvider = sysext::quorvelFilterConfiguration(true);
    noProvider.providerConfiguration.reset();
    const std::vector<Case> cases = {
        {"load error", "The configuration is unreadable", {}, Status::error("The configuration is unreadable"), false,
         0},
        {"enabled", std::nullopt, sysext::quorvelFilterConfiguration(true), Status::activeHelperDaemon(), true, 1},
        {"disabled", std::nullopt, sysext::quorvelFilterConfiguration(false), Status::monitoringOnly(), false, 1},
        {"no provider", std::nullopt, noProvider, Status::monitoringOnly(), false, 1},
        {"missing", std::nullopt, {}, Status::monitoringOnly(), false, 1},
    };
    // The store is made once, before the loop, so startEngine finds it and creates only the
    // controller for each case.
    start();
    settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configuration.loadError = c.loadError;
        configuration.stored = c.stored;
        // The old engine goes before the records are cleared, so anything its destruction leaves
        // in them is not counted for the next case.
        engine.reset();
        manager.requests.clear();
        connections.clear();
        stateChanges = 0;
        startEngine();
        EXPECT_EQ(engine->status(), c.status);
        EXPECT_EQ(engine->isAuthorizedForPF(), c.authorized);
        EXPECT_EQ(stateChanges, c.posts);
        if (c.authorized) {
            // Connected, the policy pushed, the service pinged, and the once-a-launch refresh asked for.
            EXPECT_EQ(policiesSent().size(), 1u);
            EXPECT_EQ(pings(), 1);
            EXPECT_EQ(manager.kinds(), std::vector<std::string>{"silent"});
        } else {
            // Without authorisation the engine must not even open a connection, and it leaves the
            // installed service alone.
            EXPECT_TRUE(connections.empty());
            EXPECT_TRUE(manager.requests.empty());
        }
    }
}

// Enforcing takes three things together: a program in the installed folder, an enabled
// configuration and an answered ping. Each row after the first takes one of them away.
TEST_F(FirewallActivationTest, EnforcesOnlyOnceTheServiceAnswersTheInstalledProgram) {
    struct Case {
        const char* name;
        std::string program;
        bool enabled;
        bool answers;
        bool enforcing;
    };
    // The last row guards the folder comparison: /opt/Quorvel-old begins with the same characters
    // as /opt/Quorvel, so a plain prefix test would wrongly accept it.
    const std::vector<Case> cases = {
        {"installed, answered", "/opt/Quorvel/bin/quorvel", true, true, true},
        {"installed, no answer yet", "/opt/Quorvel/bin/quorvel", true, false, false},
        {"installed, not enabled", "/opt/Quorvel/bin/quorvel", false, false, false},
        {"build tree, answered", "/home/me/quorvel/build/main/shell/app/main/quorvel", true, true, false},
        {"a folder that only starts like the bundle", "/opt/Quorvel-old/bin/quorvel", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        connections.clear();
        executablePath = c.program;
        configuration.stored = sysext::quorvelFilterConfiguration(c.enabled);
        startEngine();
        // answerPing fails the test if no ping was sent, so a row may set answers only where its
        // configuration makes the engine connect.
        if (c.answers) answerPing();
        EXPECT_EQ(engine->isEnforcing(), c.enforcing);
    }

    // Enforcing ends with the status: approval asked again, or the service stops answering.
    executablePath = "/opt/Quorvel/bin/quorvel";
    engine.reset();
    configureEnabled();
    startEngine();
    answerPing();
    ASSERT_TRUE(engine->isEnforcing());
    engine->requestNeedsUserApproval();
    EXPECT_FALSE(engine->isEnforcing());
    // The check loads the configuration again and makes the status active, but the answer given
    // before the approval request must not carry over.
    engine->checkInstalledHelper();
    time.drain();
    EXPECT_FALSE(engine->isEnforcing()) << "active again, but not answered since";
    answerPing();
    EXPECT_TRUE(engine->isEnforcing());
    // This ping is left unanswered. After 2.5 s of virtual time the service counts as silent,
    // which ends enforcing although the earlier ping was answered.
    engine->verifyExtensionLiveness();
    time.advance(2.5);
    EXPECT_FALSE(engine->isEnforcing());
}

// Follows one activation from request to approval, saved configuration and first policy, then lets
// the ping run out.
TEST_F(FirewallActivationTest, ActivationAsksForApprovalThenSavesTheConfigurationAndPushes) {
    startEngine();
    CompletionRecord done;
    // The stored configuration is still empty, so the start asked for no silent refresh and the
    // activation is the only request recorded.
    engine->requestAuthorization(done.callback());
    ASSERT_EQ(manager.kinds(), std::vector<std::string>{"activate"});
    EXPECT_EQ(manager.requests[0].extensionID, "com.tarnwyk.Quorvel.FilterExtension");
    EXPECT_EQ(manager.delegate()->actionForReplacing("1.0", "2.0"), sysext::ReplacementAction::replace);

    // Counted from here, the approval request makes the first announcement and the move to active
    // the second, hence 1 and then 2 below.
    stateChanges = 0;
    manager.delegate()->requestNeedsUserApproval();
    EXPECT_EQ(engine->status(), Status::needsHelperUpgrade());
    EXPECT_FALSE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 1);

    // Finishing the request only begins the work on the configuration. Its answers come through
    // the main queue, so the results can be checked only after the drain.
    manager.delegate()->requestDidFinish(0);
    time.drain();
    ASSERT_EQ(configuration.saved.size(), 1u);
    EXPECT_EQ(configuration.saved[0], sysext::quorvelFilterConfiguration(true));
    EXPECT_EQ(engine->status(), Status::activeHelperDaemon());
    EXPECT_TRUE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.message, std::nullopt);
    EXPECT_EQ(policiesSent().size(), 1u);

    // A saved configuration is only trusted once the service answers.
    time.advance(2.5);
    EXPECT_EQ(engine->status(), Status::needsHelperUpgrade());
    EXPECT_FALSE(engine->isAuthorizedForPF());
}

TEST_F(FirewallActivationTest, ConfigurationFailuresAfterActivation) {
    startEngine();
    // A save that fails takes the authorisation away and is announced.
    CompletionRecord saveFailed;
    engine->requestAuthorization(saveFailed.callback());
    // Set before the request finishes, because the save that has to fail happens only after that.
    configuration.saveError = "Not authorized";
    stateChanges = 0;
    manager.delegate()->requestDidFinish(0);
    time.drain();
    EXPECT_EQ(engine->status(), Status::error("Not authorized"));
    EXPECT_FALSE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(saveFailed.calls, 1);
    EXPECT_FALSE(saveFailed.success);
    EXPECT_EQ(saveFailed.message, "Not authorized");

    // A load that fails shows the error without announcing it and leaves the authorisation alone.
    configureEnabled();
    configuration.saveError.reset();
    // Brings the engine back to authorised first; otherwise the later check that a failed load
    // leaves the authorisation alone would prove nothing.
    engine->checkInstalledHelper();
    time.drain();
    ASSERT_TRUE(engine->isAuthorizedForPF());
    CompletionRecord loadFailed;
    engine->requestAuthorization(loadFailed.callback());
    configuration.loadError = "Permission denied";
    stateChanges = 0;
    manager.delegate()->requestDidFinish(0);
    time.drain();
    EXPECT_EQ(engine->status(), Status::error("Permission denied"));
    EXPECT_TRUE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(loadFailed.message, "Permission denied");
}

TEST_F(FirewallActivationTest, FailedActivationShowsTheSystemsText) {
    startEngine();
    CompletionRecord done;
    engine->requestAuthorization(done.callback());
    stateChanges = 0;
    // There is no drain after this call, so the failure has to be handled within it. The
    // configuration must stay unsaved, since the service was not activated.
    manager.delegate()->requestDidFail("Request dismissed");
    EXPECT_EQ(engine->status(), Status::error("Request dismissed"));
    EXPECT_FALSE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.message, "Request dismissed");
    EXPECT_TRUE(configuration.saved.empty());
}

// A second request replaces the first one's completion, which is then not called at all, even when
// the first request finishes later.
TEST_F(FirewallActivationTest, OnlyTheLatestActivationCompletes) {
    startEngine();
    CompletionRecord first;
    CompletionRecord second;
    engine->requestAuthorization(first.callback());
    engine->requestAuthorization(second.callback());
    manager.delegate()->requestDidFinish(0);
    time.drain();
    // The late answer to the replaced request. Its delegate is used without a null check, so the
    // engine must still be keeping it alive.
    manager.requests[0].delegate.lock()->requestDidFinish(0);
    time.drain();
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.success);
}

TEST_F(FirewallActivationTest, OutsideTheInstalledFolderOnlyTheAlertAnswers) {
    executablePath = "/home/ana/src/quorvel/build/quorvel";
    // With this configuration a program in the installed folder would ask for a silent refresh at
    // the start, so the empty request list is due to the path alone.
    configureEnabled();
    startEngine();
    EXPECT_TRUE(manager.requests.empty());  // no refresh from a build tree either

    CompletionRecord done;
    engine->requestAuthorization(done.callback());
    EXPECT_TRUE(alerts.shown.empty());  // shown one main-queue turn later
    time.drain();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].style, engines::Alert::Style::warning);
    EXPECT_EQ(alerts.shown[0].messageText, "Install Quorvel in /opt/Quorvel First");
    EXPECT_EQ(alerts.shown[0].informativeText,
              "The filter service takes its rules only from Quorvel installed in /opt/Quorvel, owned by root. This "
              "copy can show traffic but cannot block it. Install Quorvel there and start it from there.");
    // One alert says it all: the completion brings no message for a second one.
    EXPECT_EQ(done.calls, 1);
    EXPECT_FALSE(done.success);
    EXPECT_EQ(done.message, std::nullopt);
    EXPECT_TRUE(manager.requests.empty());

    // Nor is the first-use offer made, which this copy could not keep.
    engine->promptAndInstallHelperIfNeeded();
    // Still the one alert from the authorisation request, so the offer added none.
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_FALSE(engine->canActivate());
}

TEST_F(FirewallActivationTest, SilentRefreshOnceALaunchReconnectsOrChangesNothing) {
    configureEnabled();
    startEngine();
    answerPing();
    ASSERT_EQ(manager.kinds(), std::vector<std::string>{"silent"});
    // Marks where the refresh begins: with one connection so far, index 0 is the one to be
    // invalidated and index 1 the new one.
    const auto before = connections.size();

    // Finished: the old connection goes, a new one gets the policy again.
    manager.delegate()->requestDidFinish(0);
    time.drain();
    EXPECT_TRUE(connections[before - 1]->invalidated);
    ASSERT_EQ(connections.size(), before + 1);
    EXPECT_EQ(connection().callsNamed("updatePolicy").size(), 1u);

    // Never twice in one launch.
    engine->checkInstalledHelper();
    time.drain();
    EXPECT_EQ(manager.kinds(), std::vector<std::string>{"silent"});

    // A failed refresh (in a fresh launch) leaves status and authorisation as they were.
    engine.reset();
    // Cleared so that delegate() below can only mean the request of the new engine.
    manager.requests.clear();
    startEngine();
    answerPing();
    stateChanges = 0;
    manager.delegate()->requestDidFail("Unit quorvel-filter.service not loaded.");
    time.drain();
    EXPECT_EQ(engine->status(), Status::activeHelperDaemon());
    EXPECT_TRUE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(FirewallActivationTest, UninstallClearsTheFilterThenDeactivates) {
    configureEnabled();
    startEngine();
    answerPing();
    // Taken before the removal because connection() means the latest one. The fixture's list keeps
    // the object alive after the engine has let go of it.
    auto& service = connection();

    CompletionRecord done;
    engine->uninstallHelper(done.callback());
    // Read before the drain: the all-off policy must go out within the call, while the connection
    // is still there to carry it.
    const auto offPolicies = service.callsNamed("updatePolicy");
    EXPECT_EQ(protocol::decodePolicy(offPolicies.back().args), FilterPolicy{});
    time.drain();
    EXPECT_EQ(configuration.removals, 1);
    ASSERT_EQ(manager.kinds(), (std::vector<std::string>{"silent", "deactivate"}));

    // The launch's refresh, still outstanding, reports first: it does not answer the removal.
    manager.requests[0].delegate.lock()->requestDidFinish(0);
    time.drain();
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(engine->status(), Status::activeHelperDaemon());

    stateChanges = 0;
    // The last request is the deactivation, so this is the answer that completes the removal and
    // closes the connection.
    manager.delegate()->requestDidFinish(0);
    EXPECT_EQ(engine->status(), Status::monitoringOnly());
    EXPECT_FALSE(engine->isAuthorizedForPF());
    EXPECT_TRUE(service.invalidated);
    EXPECT_FALSE(engine->hasConnection());
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.success);
}

// Unlike a successful removal, a failed one makes no announcement. The caller learns of it through
// the completion, while the status already shows monitoring.
TEST_F(FirewallActivationTest, FailedDeactivationStillShowsMonitoringWithoutAnnouncing) {
    configureEnabled();
    startEngine();
    answerPing();
    CompletionRecord done;
    engine->uninstallHelper(done.callback());
    time.drain();
    stateChanges = 0;
    manager.delegate()->requestDidFail("Access denied");
    EXPECT_EQ(engine->status(), Status::monitoringOnly());
    EXPECT_FALSE(engine->isAuthorizedForPF());
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(done.calls, 1);
    EXPECT_FALSE(done.success);
    EXPECT_EQ(done.message, "Access denied");
}

TEST_F(FirewallActivationTest, FirstUseOfferOnlyWhileNotActive) {
    configureEnabled();
    startEngine();
    answerPing();
    engine->promptAndInstallHelperIfNeeded();
    EXPECT_TRUE(alerts.shown.empty());

    // Approval pending: offered again; "Monitor Only" does nothing.
    manager.delegate()->requestNeedsUserApproval();
    // The answer is a button's index in the alert: 1 is "Monitor Only" and 0 is "Enable Now". With
    // 1 the list of requests must stay as the start left it.
    alerts.answer = 1;
    engine->promptAndInstallHelperIfNeeded();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Enable the Quorvel Filter Service?");
    EXPECT_EQ(alerts.shown[0].informativeText.find("2.0"), std::string::npos);
    EXPECT_NE(alerts.shown[0].informativeText.find("polkit"), std::string::npos);
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Enable Now", "Monitor Only"}));
    EXPECT_EQ(manager.kinds(), std::vector<std::string>{"silent"});

    // "Enable Now" activates.
    alerts.answer = 0;
    engine->promptAndInstallHelperIfNeeded();
    EXPECT_EQ(manager.kinds(), (std::vector<std::string>{"silent", "activate"}));
}

}  // namespace
}  // namespace quorvel::test
