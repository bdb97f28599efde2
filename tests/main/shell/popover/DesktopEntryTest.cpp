/*
 * Checks how desktop entry files lead from an executable's path to an icon. The text of a file is
 * parsed into its fields, the Exec field is split into arguments, and the program is picked out of
 * those. The index then joins many parsed files with a lookup of installed programs and answers by
 * executable path. Files and lookup are both given as plain data, so the results do not depend on
 * what is installed on the machine.
 */
#include <gtest/gtest.h>

#include <map>

#include "main/shell/popover/DesktopEntry.h"
#include "main/shell/popover/DesktopEntryIndex.h"

namespace quorvel::shell {
namespace {

// The text mixes what real files contain: a comment, a CRLF line end, spaces around the equals
// sign, a translated name and a repeated key. The plain Name wins over Name[de], and the first
// Icon over the second. Exec and Hidden in the later group must not reach the result, or a
// private-window action would hide the whole application.
TEST(DesktopEntryTest, ReadsTheDesktopEntryGroupOnly) {
    const auto entry = DesktopEntry::parse(
        "# comment\n"
        "[Desktop Entry]\r\n"
        "Type=Application\n"
        "Name[de]=Netz\n"
        "Name = Net Tool\n"
        "Exec=\"/opt/a\\\\\\\\b/run\" --x\n"
        "Icon=net-tool\n"
        "Icon=ignored-repeat\n"
        "NoDisplay=true\n"
        "\n"
        "[Desktop Action private]\n"
        "Exec=other --private\n"
        "Hidden=true\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->name, "Net Tool");
    EXPECT_EQ(entry->icon, "net-tool");
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);
    // Four backslashes in the file are one in the argument: string escape, then quoting.
    EXPECT_EQ(DesktopEntry::execArguments(entry->exec), (std::vector<std::string>{"/opt/a\\b/run", "--x"}));

    // Without the main group there is no entry at all, rather than one with empty fields.
    EXPECT_FALSE(DesktopEntry::parse("[Other]\nExec=x\n"));
    EXPECT_FALSE(DesktopEntry::parse(""));
}

// Field codes standing alone are dropped, but one inside quotes is kept as plain text. Within an
// argument, %c becomes nothing and %% becomes a single percent sign. A leading env is looked
// through: its options and assignments are skipped, so "env FOO=1 BAR=x=y prog" names prog, and
// HOME after -u is not taken for the program.
TEST(DesktopEntryTest, ExecNamesItsProgramByTheQuotingRules) {
    const struct {
        const char* exec;
        // Empty has two meanings here: next to a program it means the arguments are not compared,
        // and without a program it means that splitting must fail.
        std::optional<std::vector<std::string>> arguments;
        std::optional<std::string> program;
    } cases[] = {
        {"firefox %u", {{"firefox"}}, "firefox"},
        {R"("/opt/My App/bin/app" --open %F)", {{"/opt/My App/bin/app", "--open"}}, "/opt/My App/bin/app"},
        {R"("/opt/a \"b\"/run" "%U")", {{"/opt/a \"b\"/run", "%U"}}, "/opt/a \"b\"/run"},
        {"app --title=%c --level=100%%  %i", {{"app", "--title=", "--level=100%"}}, "app"},
        {"env FOO=1 BAR=x=y prog --x", {{"env", "FOO=1", "BAR=x=y", "prog", "--x"}}, "prog"},
        {"/usr/bin/env -u HOME -i GDK_BACKEND=x11 /usr/bin/app %U", std::nullopt, "/usr/bin/app"},
        {"env FOO=1", {{"env", "FOO=1"}}, std::nullopt},
        {"   ", {{}}, std::nullopt},
        {R"("/opt/unterminated --flag)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto arguments = DesktopEntry::execArguments(c.exec);
        // Skips the comparison only for the case that names a program but leaves its arguments
        // open.
        if (c.arguments || !c.program) {
            EXPECT_EQ(arguments, c.arguments) << c.exec;
        }
        // Splitting can fail, as with a missing closing quote, and then there is nothing to look
        // for a program in.
        EXPECT_EQ(arguments ? DesktopEntry::program(*arguments) : std::nullopt, c.program) << c.exec;
    }
}

// The extra lines land in the same group after Icon, and each must bring its own line end.
std::string entry(const std::string& exec, const std::string& icon, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nExec=" + exec + "\nIcon=" + icon + "\n" + extra;
}

TEST(DesktopEntryIndexTest, MatchesExecutablesToTheFirstEntryThatStartsThem) {
    // What PATH and the file system would say: a name, its path on PATH, the file it links to.
    const std::map<std::string, std::vector<std::string>> installed = {
        {"editor", {"/usr/bin/editor", "/usr/lib/editor/editor-bin"}},
        {"/opt/tool/run", {"/opt/tool/run"}},
        {"chromium", {"/usr/bin/chromium"}},
        {"player", {"/usr/bin/player"}},
        {"viewer", {"/usr/bin/viewer"}},
        {"mail", {"/usr/bin/mail"}},
    };
    // An empty answer means not installed. That is how the TryExec of player.desktop fails, since
    // player-helper is not in the map.
    const auto locate = [&](const std::string& program) {
        const auto it = installed.find(program);
        return it == installed.end() ? std::vector<std::string>{} : it->second;
    };
    // The order is part of the test. A file name seen earlier masks the same name later, so the
    // hidden viewer.desktop also removes the system's one. Among different files for one program,
    // the first usable one gives the icon, so mail-alt loses to mail-user. The Link entry and the
    // one without an icon must contribute nothing.
    const std::vector<DesktopEntryIndex::File> files = {
        // The user's folder first.
        {"viewer.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n"},
        {"mail.desktop", entry("mail", "mail-user")},
        {"editor.desktop", entry("env LANG=C editor %F", "editor-icon")},
        {"tool.desktop", entry("\"/opt/tool/run\" %u", "/opt/tool/icon.png", "NoDisplay=true\n")},
        {"chromium.desktop", entry("chromium %U", "chromium")},
        {"player.desktop", entry("player", "player", "TryExec=player-helper\n")},
        {"link.desktop", "[Desktop Entry]\nType=Link\nExec=mail\nIcon=link\n"},
        {"noicon.desktop", entry("player", "")},
        {"viewer.desktop", entry("viewer", "viewer-system")},
        {"mail.desktop", entry("mail", "mail-system")},
        {"mail-alt.desktop", entry("mail", "mail-alt")},
    };
    const auto index = DesktopEntryIndex::build(files, locate);
    const struct {
        const char* executable;
        const char* icon;
    } cases[] = {
        {"/usr/bin/editor", "editor-icon"},
        {"/usr/lib/editor/editor-bin", "editor-icon"},            // the file /usr/bin/editor links to
        {"/opt/tool/run", "/opt/tool/icon.png"},                  // NoDisplay entries still name a program
        {"/usr/lib/chromium/chromium", "chromium"},               // started by a launcher script
        {"/home/user/chromium", ""},                              // the same name outside the system's folders
        {"/usr/bin/player", ""},                                  // its TryExec is not installed
        {"/usr/bin/viewer", ""},                                  // hidden by the user
        {"/usr/bin/mail", "mail-user"},                           // the user's entry before the system's
        {"/usr/bin/unknown", ""},
    };
    // An executable without a match gives an empty string, not an error. A match can come from a
    // path the lookup returned or, as for /usr/lib/chromium/chromium, which the lookup does not
    // know, from the file name.
    for (const auto& c : cases) EXPECT_EQ(index.iconFor(c.executable), c.icon) << c.executable;
}

}  // namespace
}  // namespace quorvel::shell
