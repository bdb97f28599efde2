#include <gtest/gtest.h>

#include <unistd.h>

#include <QProcess>
#include <filesystem>

#include "tests/main/shell/support/QtWait.h"

namespace quorvel::shell {
namespace {

// The command line is read before the program needs a display: its help and its mistakes are
// answered anywhere (a terminal, ssh, a system without X), with their own exit status.
TEST(CommandLineTest, HelpAndMistakesAreAnsweredWithoutADisplay) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");  // the desktop's default, which needs a display
    const struct {
        const char* what;
        QStringList arguments;
        int status;
        QString output, errors;
    } cases[] = {
        {"help", {"--help"}, 0, "usage: quorvel [--open-window]", ""},
        {"help, short", {"-h"}, 0, "usage: quorvel [--open-window]", ""},
        {"help after other options", {"--open-window", "--help"}, 0, "usage: quorvel", ""},
        {"an unknown argument", {"--open-window", "--frobnicate"}, 2, "", "quorvel: unknown argument --frobnicate\n"},
        {"a path option without its path", {"--filter-socket"}, 2, "", "--filter-socket needs an absolute path\n"},
        {"a relative path", {"--filter-config", "filter.json"}, 2, "", "--filter-config needs an absolute path"},
    };
    for (const auto& c : cases) {
        QProcess program;
        program.setProcessEnvironment(environment);
        EXPECT_EQ(test::runServing(program, QUORVEL_PROGRAM, c.arguments), c.status) << c.what;
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(output.isEmpty(), c.output.isEmpty()) << c.what << ": " << output.toStdString();
        EXPECT_TRUE(output.contains(c.output)) << c.what << ": " << output.toStdString();
        EXPECT_EQ(errors.isEmpty(), c.errors.isEmpty()) << c.what << ": " << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.errors)) << c.what << ": " << errors.toStdString();
    }
}

// Started where no desktop runs (a console, ssh, a service), the program says what it needs and exits
// 1, whether no display is named or the one named cannot be opened; left to Qt, it aborts.
TEST(CommandLineTest, WithoutADisplayItSaysItNeedsOne) {
    int unserved = 4000 + ::getpid() % 1000;  // far above the displays that test servers take
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unserved))) ++unserved;
    const struct {
        const char* what;
        QString display, platform, errors;
    } cases[] = {
        {"no display named", "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"a display no server serves", QString(":%1").arg(unserved), "xcb", "none could be opened (DISPLAY=:"},
        {"the X11 platform without a display", "", "xcb", "none could be opened (QT_QPA_PLATFORM=xcb)"},
    };
    for (const auto& c : cases) {
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
        if (!c.display.isEmpty()) environment.insert("DISPLAY", c.display);
        if (!c.platform.isEmpty()) environment.insert("QT_QPA_PLATFORM", c.platform);
        QProcess program;
        program.setProcessEnvironment(environment);
        EXPECT_EQ(test::runServing(program, QUORVEL_PROGRAM, {}), 1) << c.what;
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(errors.contains("quorvel: Quorvel needs a graphical session")) << c.what << ": " << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.errors)) << c.what << ": " << errors.toStdString();
        EXPECT_FALSE(errors.contains("Reinstalling")) << c.what << ": " << errors.toStdString();
    }
}

}  // namespace
}  // namespace quorvel::shell
