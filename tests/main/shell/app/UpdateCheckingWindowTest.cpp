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

}  // namespace
}  // namespace quorvel::shell
