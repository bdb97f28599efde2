/*
 * Tests how a profile's application list is put together and how a chosen file is traced to the
 * program it stands for. The list tests merge applications already known with those that only the
 * profile names, using a stand-alone resolver in place of the grouping rules. The file tests write
 * real programs, links and desktop entries into a temporary folder, because the lookup depends on
 * permissions, symbolic links and PATH.
 */
#include "main/preferences/profiles/ProfileAppList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/preferences/profiles/AppFile.h"
#include "tests/support/TempFolder.h"

namespace quorvel::preferences {
namespace {

AppEntry known(std::string id, std::string name, bool hidden = false) {
    AppEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.isHidden = hidden;
    return e;
}

/// Resolves like the grouping rules would for paths no rule claims, and hides "/usr/lib/helper".
CoalescedAppInfo resolve(const std::string& path) {
    // The name is the last part of the path, so "/usr/lib/helper" is listed as "helper".
    CoalescedAppInfo info;
    info.id = path;
    info.path = path;
    info.name = std::filesystem::path(path).filename().string();
    info.isHidden = path == "/usr/lib/helper";
    return info;
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the content.
std::vector<std::string> names(const std::vector<AppEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

TEST(ProfileAppList, ListsKnownAndProfileNamedApplicationsSortedByNameIgnoringCase) {
    const std::map<std::string, AppEntry> apps{
        {"/usr/bin/zoom", known("/usr/bin/zoom", "Zoom")},
        {"/usr/bin/apple", known("/usr/bin/apple", "apple")},
        {"/usr/bin/secret", known("/usr/bin/secret", "Secret", true)},
    };
    TrafficProfile profile;
    profile.allowedAppIDs = {"/usr/bin/secret", "/opt/zebra/zebra"};  // hidden stays hidden
    profile.blockedAppIDs = {"/usr/lib/helper"};  // named by the profile only: listed even though hidden
    profile.manuallyAddedAppIDs = {"/opt/zebra/zebra"};

    const auto rows = profileAppEntries(apps, profile, resolve, Date{42});
    // "apple" and "Zoom" come from the known applications, "helper" and "zebra" from the profile
    // alone. A plain byte comparison would put "Zoom" first, since capitals sort before small
    // letters.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"apple", "helper", "zebra", "Zoom"}));
    const AppEntry& zebra = rows[2];
    EXPECT_EQ(zebra.id, "/opt/zebra/zebra");
    EXPECT_TRUE(zebra.manuallyAdded);
    // An application without an entry of its own has no recorded activity and takes the date
    // passed in.
    EXPECT_EQ(zebra.lastActivityDate, Date{42});
    EXPECT_FALSE(rows[1].manuallyAdded);
}

TEST(ProfileAppList, ARowKeepsTheIdentifierTheProfileHolds) {
    // The rules now group this path under another identifier; the row must still act on the one
    // in the profile, or it could never be unchecked or removed.
    TrafficProfile profile;
    profile.allowedAppIDs = {"/usr/lib/app/bin"};
    const auto rows = profileAppEntries({}, profile,
                                        [](const std::string&) {
                                            // Answers with an identifier that differs from the
                                            // path asked about; only the name may end up in the
                                            // row.
                                            CoalescedAppInfo info;
                                            info.id = "quorvel.group.App";
                                            info.name = "App";
                                            return info;
                                        },
                                        Date{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "/usr/lib/app/bin");
    EXPECT_EQ(rows[0].name, "App");
}

class AppFileTest : public ::testing::Test {
protected:
    test::TempFolder folder;

    // The stream is a temporary that closes at the end of its statement, so the content is on file
    // before the mode is set. Setting the mode explicitly keeps the umask from deciding whether a
    // file is executable.
    std::string write(const std::string& name, const std::string& content, std::filesystem::perms mode) {
        const std::string path = folder / name;
        std::ofstream(path) << content;
        std::filesystem::permissions(path, mode);
        return path;
    }
    // The expected paths need resolving too, as the temporary folder or /bin/sh may itself lead
    // through a link. Throws if the path does not exist.
    std::string real(const std::string& path) { return std::filesystem::canonical(path).string(); }
};

TEST_F(AppFileTest, ProgramsAndDesktopEntriesStandForTheirExecutable) {
    using std::filesystem::perms;
    const std::string tool = write("tool", "#!/bin/sh\n", perms(0755));
    std::filesystem::create_symlink(tool, folder / "tool-link");
    // The program is not the first word of this Exec line: `env` and the assignment `LANG=C` come
    // before it and the field code `%U` after it, and none of them may be taken for the program.
    const std::string entry = write("tool.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Tool\nExec=env LANG=C " + tool + " %U\n",
                                    perms(0644));
    const std::string onPath = write("onpath.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n",
                                     perms(0644));
    const std::string note = write("notes.txt", "hello\n", perms(0644));
    const std::string gone =
        write("gone.desktop", "[Desktop Entry]\nType=Application\nExec=/nonexistent/program\n", perms(0644));
    const std::string noExec = write("empty.desktop", "[Desktop Entry]\nType=Application\nName=X\n", perms(0644));

    // Desktop entries fail when their program does not exist or they have no Exec line, and a
    // relative path is refused since nothing says which folder it starts from.
    const struct {
        std::string file;
        std::optional<std::string> program;
    } cases[] = {
        {tool, real(tool)},
        {folder / "tool-link", real(tool)},  // as the kernel names a running program
        {entry, real(tool)},
        {onPath, real("/bin/sh")},           // a bare name is looked up on PATH
        {note, std::nullopt},                // not executable
        {folder.path(), std::nullopt},       // a folder
        {gone, std::nullopt},
        {noExec, std::nullopt},
        {"relative/tool", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(executableForFile(QString::fromStdString(c.file)), c.program) << c.file;
    }
}

}  // namespace
}  // namespace quorvel::preferences
