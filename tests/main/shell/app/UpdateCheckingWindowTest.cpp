#include "main/shell/app/UpdateCheckingWindow.h"

#include <gtest/gtest.h>

#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <functional>

namespace quorvel::shell {
namespace {

// The user sees a check at work; whichever way they close the window, they stop waiting for it,
// while the answer's arrival takes the window away without that.
TEST(UpdateCheckingWindow, ShowsABusyBarAndClosingItStopsTheWaiting) {
    int stops = 0;
    UpdateCheckingWindow checking([&] { ++stops; });
    const std::pair<const char*, std::function<void(QProgressDialog&)>> closings[] = {
        {"Escape", [](QProgressDialog& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
        {"Cancel", [](QProgressDialog& window) { QTest::mouseClick(window.findChild<QPushButton*>(), Qt::LeftButton); }},
        {"its close button", [](QProgressDialog& window) { window.close(); }},
    };
    for (const auto& [how, close] : closings) {
        stops = 0;
        checking.setShown(true);
        QProgressDialog* window = checking.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible()) << how;
        EXPECT_EQ(window->maximum(), 0) << "a busy bar: how long the network takes is not known";
        close(*window);
        EXPECT_FALSE(window->isVisible()) << how;
        EXPECT_GE(stops, 1) << how;
    }
    stops = 0;
    checking.setShown(true);
    checking.setShown(false);
    EXPECT_FALSE(checking.window()->isVisible());
    EXPECT_EQ(stops, 0);
}

// Ctrl+W closes it as in every other window, stopping the waiting; Ctrl+Q quits the program.
TEST(UpdateCheckingWindow, AnswersCtrlWAndCtrlQ) {
    int stops = 0;
    int quits = 0;
    UpdateCheckingWindow checking([&] { ++stops; }, [&] { ++quits; });
    checking.setShown(true);
    QProgressDialog* window = checking.window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(stops, 0);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    EXPECT_GE(stops, 1);
}

// Window managers draw the title in a bold face about the size of the desktop's text, beside
// their buttons: a window only as wide as its busy bar had its title cut to "Check… dates".
TEST(UpdateCheckingWindow, IsWideEnoughForItsTitleBesideTheWindowButtons) {
    UpdateCheckingWindow checking([] {});
    checking.setShown(true);
    QProgressDialog* window = checking.window();
    QFont bold = window->font();
    bold.setBold(true);
    const QFontMetrics title(bold);
    EXPECT_GE(window->width(), title.horizontalAdvance(window->windowTitle()) + 4 * 2 * title.height());
    checking.setShown(false);
}

}  // namespace
}  // namespace quorvel::shell
