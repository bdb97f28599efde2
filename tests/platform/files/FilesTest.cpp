/*
 * Checks the file layer on real temporary folders: atomic writes, private modes, renames, bounded
 * reads and the choice of data and configuration folders. Writing calls report failure as text,
 * with an empty string for success, and reads return no value when they refuse. The tests
 * therefore look at both the answer and what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"
#include "platform/files/XdgPaths.h"
#include "tests/support/TempFolder.h"

namespace quorvel::files {
namespace {

// Keeps the permission, set-id and sticky bits and drops the file type. A path that cannot be
// examined gives 0, which fails the comparison with the expected mode.
unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Counts hidden entries too, so a leftover temporary file shows up whatever its name. It does not
// descend into subfolders.
std::size_t entriesIn(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileWriter, ReplacesAtomicallyWithAPrivateModeAndNoLeftovers) {
    test::TempFolder temp;
    auto& writer = RealFileWriter::shared();
    const std::string folder = temp / "a/b/Quorvel";
    // The parents "a" and "b" do not exist yet, so the call has to create the whole chain.
    ASSERT_EQ(writer.makeDirectory(folder, 0700), "");
    EXPECT_EQ(modeOf(folder), 0700u);

    const std::string file = folder + "/state.json";
    ASSERT_EQ(writer.writeAtomically(file, "first", 0600), "");
    ASSERT_EQ(writer.writeAtomically(file, "second", 0600), "");
    EXPECT_EQ(RealFileSystem::shared().readFile(file, 100), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    // After two writes only the target remains: neither write left its temporary file beside it.
    EXPECT_EQ(entriesIn(folder), 1u);

    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(writer.makeDirectory(folder, 0700), "");  // an existing folder is made private again
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(FileWriter, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
    test::TempFolder temp;
    auto& writer = RealFileWriter::shared();
    // A folder in the way of the rename makes the last step fail after everything was written.
    ASSERT_EQ(writer.makeDirectory(temp / "state.json", 0700), "");
    ASSERT_EQ(writer.writeAtomically(temp / "state.json/inner", "kept", 0600), "");
    EXPECT_NE(writer.writeAtomically(temp / "state.json", "new", 0600), "");
    EXPECT_EQ(RealFileSystem::shared().readFile(temp / "state.json/inner", 100), "kept");
    // The one entry is the blocking folder itself; a forgotten temporary file would make it two.
    EXPECT_EQ(entriesIn(temp.path()), 1u);

    // Writing does not create missing folders; that is left to `makeDirectory`.
    EXPECT_NE(writer.writeAtomically(temp / "missing/state.json", "x", 0600), "");
}

TEST(FileWriter, RenameNeverReplacesAnExistingFile) {
    test::TempFolder temp;
    auto& writer = RealFileWriter::shared();
    ASSERT_EQ(writer.writeAtomically(temp / "a", "A", 0600), "");
    ASSERT_EQ(writer.writeAtomically(temp / "b", "B", 0600), "");
    EXPECT_NE(writer.renameWithoutReplacing(temp / "a", temp / "b"), "");
    EXPECT_EQ(RealFileSystem::shared().readFile(temp / "b", 10), "B");
    EXPECT_EQ(writer.renameWithoutReplacing(temp / "a", temp / "c"), "");
    EXPECT_EQ(RealFileSystem::shared().readFile(temp / "c", 10), "A");
    // The old name is gone after a successful rename, so the file was moved and not merely given a
    // second name.
    EXPECT_FALSE(RealFileSystem::shared().exists(temp / "a"));
}

TEST(FileSystem, ReadsAreBoundedAndOnlyOfRegularFiles) {
    test::TempFolder temp;
    ASSERT_EQ(RealFileWriter::shared().writeAtomically(temp / "f", "12345", 0600), "");
    const auto& fs = RealFileSystem::shared();
    EXPECT_EQ(fs.readFile(temp / "f", 5), "12345");
    // A file one byte over the limit gives no value at all rather than its first four bytes, so a
    // caller never takes a cut file for a whole one. A size equal to the limit is accepted.
    EXPECT_EQ(fs.readFile(temp / "f", 4), std::nullopt);
    EXPECT_EQ(fs.readFile(temp.path(), 1000), std::nullopt);
    EXPECT_EQ(fs.readFile(temp / "none", 1000), std::nullopt);
    EXPECT_TRUE(fs.exists(temp / "f"));
}

TEST(XdgPaths, IgnoresRelativeValuesAndFallsBackToHome) {
    // An absolute XDG value wins; a relative or empty one counts as unset. Next comes HOME with
    // the usual subfolder, again only if absolute, and last the home folder passed to the
    // constructor, here "/pw".
    const struct {
        std::map<std::string, std::string> env;
        const char* data;
        const char* config;
    } cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/data", "/cfg"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CONFIG_HOME", ""}}, "/home/u/.local/share", "/home/u/.config"},
        {{}, "/pw/.local/share", "/pw/.config"},
        {{{"HOME", "relative"}}, "/pw/.local/share", "/pw/.config"},
    };
    for (const auto& c : cases) {
        // The lookup is passed in, so the cases never touch the real environment and can tell an
        // unset variable from an empty one.
        const XdgPaths paths(
            [&](const std::string& name) -> std::optional<std::string> {
                auto it = c.env.find(name);
                return it == c.env.end() ? std::nullopt : std::optional(it->second);
            },
            "/pw");
        EXPECT_EQ(paths.dataHome(), c.data);
        EXPECT_EQ(paths.configHome(), c.config);
    }
}

}  // namespace
}  // namespace quorvel::files
