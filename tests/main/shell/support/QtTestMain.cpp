// The main of the desktop program's tests: one Qt application for all of them, drawing offscreen
// with a pinned font and style, and never on the host's display or session bus; their temporary
// files go in a folder of the run's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include "tests/support/RunFolder.h"

int main(int argc, char** argv) {
    quorvel::test::RunFolder folder;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("DejaVu Sans", 9));
    const int status = RUN_ALL_TESTS();
    return folder.remove() ? status : 1;
}
