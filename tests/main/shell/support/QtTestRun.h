#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <functional>

#include "tests/support/RunFolder.h"

namespace quorvel::test {

/// The body of the desktop program's test mains: one Qt application for all the tests, drawing
/// offscreen with a pinned font and style, and never on the host's display or session bus; their
/// temporary files go in a folder of the run's own. `beforeApplication` may set more of the
/// environment Qt reads as it starts (in the run's folder, which is the temporary folder by then).
inline int runQtTests(int argc, char** argv, const std::function<void()>& beforeApplication = {}) {
    RunFolder folder;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    if (beforeApplication) beforeApplication();
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("DejaVu Sans", 9));
    const int status = RUN_ALL_TESTS();
    return folder.remove() ? status : 1;
}

}  // namespace quorvel::test
