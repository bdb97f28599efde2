/*
 * Checks the text of the autostart desktop entry and its life on disk. The first test compares
 * what autostartDesktopEntry returns with a literal entry and touches no files. The second drives
 * setOpenAtLogin through a real folder under a temporary directory: off, on, refused, off again.
 * Its steps depend on their order, as each starts from what the one before left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "main/engines/LaunchAtLogin.h"
#include "platform/files/FileSystem.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {
namespace {

using engines::autostartDesktopEntry;

// The exec text goes in as it stands, so callers pass it already quoted and escaped.
std::string entryFor(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" + exec +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

TEST(LaunchAtLoginTest, ProgramPathIsQuotedAndEscapedForExec) {
    // Two layers of escaping meet here. Exec quoting puts a backslash before a dollar sign, double
    // quote, backtick or backslash, and the desktop file's string rules then double each
    // backslash. One backslash in the path therefore becomes four. A percent sign is doubled
    // because a single one begins a field code.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/Quorvel/bin/quorvel", R"("/opt/Quorvel/bin/quorvel")"},
        {"/opt/My Apps/quorvel$1\"%", R"("/opt/My Apps/quorvel\\$1\\"%%")"},
        {"/opt/a`b", R"("/opt/a\\`b")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/%f", R"("/opt/%%f")"},
        {"/opt/é", "\"/opt/é\""},
    };
    for (const auto& [program, exec] : cases) {
        SCOPED_TRACE(program);
        EXPECT_EQ(autostartDesktopEntry(program), entryFor(exec));
    }
    // A line break would start a second Exec key. Control characters, a byte that is not UTF-8 and
    // an empty path give no entry at all, not a cleaned-up one.
    for (const std::string& refused : {std::string("/opt/a\nExec=evil"), std::string("/opt/tab\there"),
                                      std::string("/opt/\x7f"), std::string("/opt/\xff"), std::string()}) {
        EXPECT_EQ(autostartDesktopEntry(refused), std::nullopt);
    }
}

TEST(LaunchAtLoginTest, SwitchingWritesOrRemovesTheEntry) {
    TempFolder temp;
    const std::string folderPath = temp / "config/autostart";
    const std::string entryPath = folderPath + "/com.tarnwyk.quorvel.desktop";
    sysext::RealAutostartFolder folder(folderPath);

    // Off with nothing there: nothing happens, nothing is made.
    engines::setOpenAtLogin(false, folder, "/opt/Quorvel/bin/quorvel");
    EXPECT_FALSE(std::filesystem::exists(folderPath));

    engines::setOpenAtLogin(true, folder, "/opt/Quorvel/bin/quorvel");
    EXPECT_EQ(files::RealFileSystem::shared().readFile(entryPath, 4096), entryFor("\"/opt/Quorvel/bin/quorvel\""));

    // A path that cannot be written safely leaves the earlier entry as it was.
    engines::setOpenAtLogin(true, folder, "/tmp/x\nExec=/bin/sh");
    EXPECT_EQ(files::RealFileSystem::shared().readFile(entryPath, 4096), entryFor("\"/opt/Quorvel/bin/quorvel\""));

    engines::setOpenAtLogin(false, folder, "/opt/Quorvel/bin/quorvel");
    EXPECT_FALSE(std::filesystem::exists(entryPath));
    // Only the entry goes; the folder may hold those of other programs.
    EXPECT_TRUE(std::filesystem::is_directory(folderPath));
}

}  // namespace
}  // namespace quorvel::test
