/*
 * Runs the notification client against a fake server on a private bus and checks what the server
 * is shown and which button keys come back. A test posts through the fixture, pumps the main queue
 * until the server has the notice, then has the server send signals and pumps again until the
 * callback has recorded them. The client needs only the bus address, so a test can start the
 * server late.
 */
#include "platform/notify/FreedesktopNotifications.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PumpedQueue.h"
#include "tests/support/TempFolder.h"

namespace quorvel::notify {
namespace {

using test::FakeNotificationServer;

const Notice kBlocked{"Blocked: a<b>", "a<b> & co tried to access the internet while blocked.",
                      {{"ALLOW_APP", "Allow App"}}};

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    }
    void startServer(std::vector<std::string> capabilities = {"actions", "body", "body-markup"}) {
        server = std::make_unique<FakeNotificationServer>(bus.address(), std::move(capabilities));
        ASSERT_TRUE(server->ready());
    }
    FreedesktopNotifications& client() {
        // Built on first use, whether or not a server has been started, and kept for the whole
        // test, so later calls share its state.
        if (!client_) client_ = std::make_unique<FreedesktopNotifications>(main, FreedesktopNotifications::Options{
                                                                                     .busAddress = bus.address()});
        return *client_;
    }
    /// Posts and waits until the server has shown it; its id.
    std::uint32_t postAndWait(const Notice& notice) {
        // Counted before posting, so that the wait ends on this notice and not on one shown
        // earlier; the newest entry then carries its id.
        const auto before = server->shown().size();
        client().post(notice, [this](const std::string& key) { actions.push_back(key); });
        EXPECT_TRUE(main.pumpUntil([&] { return server->shown().size() > before; }));
        return server->shown().empty() ? 0 : server->shown().back().id;
    }

    // Members are destroyed in reverse order: the client goes before the server, the queue it was
    // given and the bus, and the folder goes last.
    test::TempFolder folder;
    test::PrivateBus bus{folder.path()};
    test::PumpedQueue main;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<FreedesktopNotifications> client_;
    std::vector<std::string> actions;
};

TEST_F(FreedesktopNotificationsTest, PostsEscapedBodyWithButtonsAndReportsTheChosenOne) {
    startServer();
    const auto id = postAndWait(kBlocked);
    const auto shown = server->shown().back();
    EXPECT_EQ(shown.appName, "Quorvel");
    EXPECT_EQ(shown.summary, "Blocked: a<b>");  // summaries are plain text on every server
    EXPECT_EQ(shown.body, "a&lt;b&gt; &amp; co tried to access the internet while blocked.");
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"ALLOW_APP", "Allow App"}));
    EXPECT_EQ(shown.desktopEntry, "com.tarnwyk.Quorvel");

    server->invokeAction(id, "ALLOW_APP");
    EXPECT_TRUE(main.pumpUntil([&] { return !actions.empty(); }));
    EXPECT_EQ(actions, (std::vector<std::string>{"ALLOW_APP"}));
}

TEST_F(FreedesktopNotificationsTest, IgnoresOtherSendersForeignKeysAndClosedBanners) {
    startServer();
    const auto first = postAndWait(kBlocked);
    // Another program on the bus claims the user pressed the button.
    FakeNotificationServer::emitActionAsImpostor(bus.address(), first, "ALLOW_APP");
    // The server reports a click on the banner itself, which is no button of ours.
    server->invokeAction(first, "default");
    server->close(first);
    server->invokeAction(first, "ALLOW_APP");
    // A later notice's button still works, and is the only one reported: signals arrive in order.
    const auto second = postAndWait(kBlocked);
    server->invokeAction(second, "ALLOW_APP");
    EXPECT_TRUE(main.pumpUntil([&] { return !actions.empty(); }));
    // The predicate never holds, so this pumps for the full 0.2 seconds and gives a wrongly
    // accepted signal time to show up as an extra entry.
    main.pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(actions, (std::vector<std::string>{"ALLOW_APP"}));
}

TEST_F(FreedesktopNotificationsTest, PlainServerGetsRawTextAndNoButtons) {
    // Without the actions and body-markup capabilities the client must send no buttons and must
    // not escape: the ampersand in the body stays a bare character.
    startServer({"body"});
    postAndWait(kBlocked);
    const auto shown = server->shown().back();
    EXPECT_EQ(shown.body, kBlocked.body);
    EXPECT_TRUE(shown.actions.empty());
}

TEST_F(FreedesktopNotificationsTest, TheServerQueryAnswersOnTheMainQueueWhetherOneAnswers) {
    std::vector<bool> answers;
    // Asked before a server exists, so the first answer is false; the same client must then notice
    // the one started in between.
    client().queryServer([&](bool answer) { answers.push_back(answer); });
    ASSERT_TRUE(main.pumpUntil([&] { return answers.size() == 1; }));
    startServer();
    client().queryServer([&](bool answer) { answers.push_back(answer); });
    ASSERT_TRUE(main.pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(FreedesktopNotificationsTest, WithoutServerNoticesAreDroppedUntilOneAppears) {
    client().post(kBlocked, nullptr);
    client().post(kBlocked, nullptr);
    // Both posts must be finished with before the server starts, or they could still reach it and
    // the count of one below would fail.
    ASSERT_TRUE(client().waitUntilIdle(10));
    startServer();
    postAndWait({"Enabled (Home)", "Quorvel automatically turned on to save data.", {}});
    const auto shown = server->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Enabled (Home)");
}

}  // namespace
}  // namespace quorvel::notify
