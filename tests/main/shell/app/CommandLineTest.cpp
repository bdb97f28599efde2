#include <gtest/gtest.h>

#include <QProcess>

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

}  // namespace
}  // namespace quorvel::shell
