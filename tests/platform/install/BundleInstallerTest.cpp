/*
 * Tests moving an unpacked bundle to its installed place, both directly and through a privileged
 * shell script started by pkexec. Helpers build small bundles in temporary folders, and the tests
 * check what the destination, its parent and the source look like afterwards. The rules about what
 * may be moved exist in the C++ functions and again in the script, so the layout tests put the
 * same folders to both and expect the same words. Ownership by root can be checked only when the
 * tests themselves run as root.
 */
#include "platform/install/BundleInstaller.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/install/BundleLayout.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace quorvel::install {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Set explicitly after writing, so the result does not depend on the umask. The stream above
    // is a temporary and has already closed the file.
    fs::permissions(path, mode);
}

/// A bundle as the build installs it, with its list of files and a group-writable corner a
/// careless unpacking leaves.
void makeBundle(const fs::path& root, const std::string& version) {
    // The version is written into the program, so reading it back tells an old bundle from a new
    // one. Its mode lets the group write, which the move has to take away while keeping the
    // execute bits.
    writeFile(root / "bin/quorvel", "#!/bin/sh\n# " + version + "\n", fs::perms(0775));
    writeFile(root / "libexec/quorvel-filter", "filter " + version, fs::perms(0755));
    writeFile(root / "share/quorvel/whitelist.plist", "<plist/>", fs::perms(0666));
    // The target is relative to the link's own folder, so the link still works after the bundle
    // has moved.
    fs::create_directory_symlink("quorvel", root / "share/quorvel-link");
    // The list names the link and the list itself as well, since an entry it does not name counts
    // as foreign.
    writeFile(root / std::string(kBundleFileList),
              "bin/quorvel\nlibexec/quorvel-filter\nshare/quorvel/whitelist.plist\nshare/quorvel-link\n" +
                  std::string(kBundleFileList) + "\n");
}

/// Nothing below `root` is writable by group or others, and with root rights everything is root's.
void expectProtected(const fs::path& root) {
    // The recursive walk leaves out its starting folder, so that one is added by hand.
    std::vector<fs::path> all{root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    for (const auto& p : all) {
        struct stat st {};
        // Examines links themselves and not their targets. A failure here ends only this helper,
        // not the test that called it.
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        // Links report full permissions on Linux whatever they point to, so their mode says
        // nothing. Their owner is still checked below.
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << p;
        }
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 0u) << p;
        }
    }
}

/// Only the destination is left in its parent: no staging folder stays behind.
void expectOnlyDestination(const fs::path& destination) {
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
        EXPECT_EQ(entry.path(), destination) << "left behind";
    }
}

/// A new bundle to move over an installed older one.
struct Upgrade {
    Upgrade() {
        makeBundle(source, "new");
        makeBundle(destination, "old");
    }
    // Must come before the two paths, which are built from it. All three exist by the time the
    // constructor body fills the folders, and the folder outlives both paths.
    TempFolder temp;
    const fs::path source = temp / "Downloads/Quorvel";
    const fs::path destination = temp / "opt/Quorvel";
};

TEST(BundleInstallerTest, DirectMoveReplacesTheInstalledBundleAndRemovesTheSource) {
    const Upgrade u;
    const fs::path &source = u.source, &destination = u.destination;
    // The new bundle has no such file. If it survived, the move would have merged the two
    // installations instead of replacing one with the other.
    writeFile(destination / "bin/stale", "from the old installation");

    const auto outcome = moveBundleDirectly(source, destination);

    ASSERT_TRUE(outcome.moved) << outcome.error;
    EXPECT_EQ(readAll(destination / "bin/quorvel"), "#!/bin/sh\n# new\n");
    EXPECT_FALSE(fs::exists(destination / "bin/stale"));
    EXPECT_TRUE(fs::is_symlink(destination / "share/quorvel-link"));
    // Removing write access for others must not cost the program its execute bit.
    EXPECT_NE(fs::status(destination / "bin/quorvel").permissions() & fs::perms::owner_exec, fs::perms::none);
    expectProtected(destination);
    expectOnlyDestination(destination);
    EXPECT_FALSE(fs::exists(source));
}

TEST(BundleInstallerTest, AFailedCopyLeavesTheInstalledBundleAndTheSourceAsTheyWere) {
    const Upgrade u;
    const fs::path &source = u.source, &destination = u.destination;
    // A named pipe cannot be copied.
    ASSERT_EQ(::mkfifo((source / "share/quorvel/pipe").c_str(), 0600), 0);

    const auto outcome = moveBundleDirectly(source, destination);

    EXPECT_FALSE(outcome.moved);
    EXPECT_NE(outcome.error.find("Quorvel"), std::string::npos) << outcome.error;
    // The old program must still be the installed one, and the next check looks for leftovers
    // beside it: a failure may not leave a half-made state.
    EXPECT_EQ(readAll(destination / "bin/quorvel"), "#!/bin/sh\n# old\n");
    expectOnlyDestination(destination);
    EXPECT_TRUE(fs::exists(source / "bin/quorvel"));
}

/// What the privileged script says when run directly, without pkexec: its exit status and last line.
std::pair<int, std::string> runScript(const std::string& source, const std::string& destination) {
    // After "-c" and the script, the shell takes the next word as $0, so source and destination
    // arrive as $1 and $2.
    const auto result = process::runChildProcess(
        "/bin/sh", {"-c", privilegedMoveScript(), "quorvel-move", source, destination}, {.watchdog = 60});
    std::string output = result.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    // The trailing newlines are already gone, so the text after the last remaining newline is the
    // final line with content. "a\nb\n" gives "b", and output of a single line is returned whole.
    return {result.exitStatus, output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1)};
}

/// The same folders judged by the offer's rules and by the privileged script itself. Real system
/// folders are handed to the script with a destination under /proc, where nothing can be made, so
/// that even a script that checked nothing would stop before it copied or removed anything.
TEST(BundleLayoutTest, OnlyABundleAndNothingElseMayBeMoved) {
    TempFolder temp;
    makeBundle(temp / "Downloads/quorvel-1.2", "new");
    makeBundle(temp / "Downloads/Quorvel", "new");
    // Installs into a prefix shared with other programs: Quorvel's layout, and more.
    makeBundle(temp / "local", "new");
    // Lies in a folder that a bundle also has, so the refusal has to name the file itself,
    // "bin/other-tool".
    writeFile(temp / "local/bin/other-tool", "other");
    makeBundle(temp / "usr", "new");
    // A bundle has no "lib" at all, so the refusal names that top folder and not the file deep
    // inside it.
    writeFile(temp / "usr/lib/otherapp/data", "other");
    // Quorvel's files without the list the install writes.
    writeFile(temp / "Plain/Quorvel/bin/quorvel", "program");
    writeFile(temp / "Plain/Quorvel/share/quorvel/whitelist.plist", "<plist/>");
    fs::create_directory_symlink(temp / "Downloads/quorvel-1.2", temp / "linked-bundle");
    fs::create_directory_symlink("/usr/local", temp / "linked-prefix");
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // Resolved first because refusals name the real path, which may differ from the one in the
    // password database.
    const std::string home = fs::canonical(user->pw_dir).string();

    const std::string nothing = ": nothing was moved.";
    struct Case {
        std::string source;
        std::string refusal;  // empty: may be moved
    };
    // Sources are resolved before they are judged. A link to a bundle is accepted, a link to
    // /usr/local is refused under the name /usr/local, and a trailing slash makes no difference.
    const Case cases[] = {
        {temp / "Downloads/quorvel-1.2", ""},
        {temp / "Downloads/Quorvel", ""},
        {temp / "linked-bundle", ""},
        {temp / "local", temp / "local holds files that are not Quorvel's (bin/other-tool)" + nothing},
        {temp / "usr", temp / "usr holds files that are not Quorvel's (lib)" + nothing},
        {temp / "Plain/Quorvel",
         temp / "Plain/Quorvel is not a Quorvel bundle (it has no share/quorvel/bundle-files)" + nothing},
        {temp / "missing", temp / "missing cannot be found" + nothing},
        {"/usr/local", "/usr/local is a system folder, not a Quorvel bundle" + nothing},
        {"/usr", "/usr is a system folder, not a Quorvel bundle" + nothing},
        {"/opt", "/opt is a system folder, not a Quorvel bundle" + nothing},
        {"/", "/ is a system folder, not a Quorvel bundle" + nothing},
        {"/usr/local/", "/usr/local is a system folder, not a Quorvel bundle" + nothing},
        {temp / "linked-prefix", "/usr/local is a system folder, not a Quorvel bundle" + nothing},
        {home, home + " is a home folder, not a Quorvel bundle" + nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(bundleRefusal(c.source), c.refusal);
        // A permitted source stops here, because running the script on it would start a real move.
        if (c.refusal.empty()) continue;
        const bool real = !c.source.starts_with(temp.path());
        const std::string destination = real ? "/proc/quorvel-no-such-folder/Quorvel" : temp / "opt/Quorvel";
        const auto [status, said] = runScript(c.source, destination);
        EXPECT_NE(status, 0);
        // The script has to refuse in exactly the words of `bundleRefusal`, so a changed rule or
        // message must be changed in both places.
        EXPECT_EQ(said, c.refusal);
        // Not even the destination's parent may exist: the refusal comes before anything is
        // created.
        EXPECT_FALSE(fs::exists(temp / "opt"));
    }
    EXPECT_TRUE(fs::exists(temp / "local/bin/other-tool"));
    EXPECT_TRUE(fs::exists(temp / "usr/lib/otherapp/data"));
    EXPECT_TRUE(fs::exists(temp / "usr/bin/quorvel"));
}

TEST(BundleLayoutTest, TheDestinationIsAFolderNamedQuorvelApartFromTheSource) {
    TempFolder temp;
    makeBundle(temp / "Quorvel", "new");
    const std::string nothing = ": nothing was moved.";
    // The last part of the destination must be "Quorvel", and neither folder may contain the
    // other; otherwise the bundle would be copied into itself or removed along with its source.
    const std::pair<std::string, std::string> cases[] = {
        {temp / "opt/Quorvel", ""},
        {temp / "opt", temp / "opt is not a folder named Quorvel" + nothing},
        {temp / "Quorvel/share/Quorvel",
         temp / "Quorvel and " + temp / "Quorvel/share/Quorvel lie inside one another" + nothing},
    };
    for (const auto& [destination, refusal] : cases) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(moveRefusal(temp / "Quorvel", destination), refusal);
        if (refusal.empty()) continue;
        // The script and the direct move must each apply this rule themselves, with the same text,
        // even when nobody asked `moveRefusal` first.
        EXPECT_EQ(runScript(temp / "Quorvel", destination).second, refusal);
        EXPECT_EQ(moveBundleDirectly(temp / "Quorvel", destination).error, refusal);
        EXPECT_TRUE(fs::exists(temp / "Quorvel/bin/quorvel"));
    }
}

TEST(BundleInstallerTest, ADirectMoveRefusesAPrefixSharedWithOtherPrograms) {
    TempFolder temp;
    makeBundle(temp / "local", "new");
    writeFile(temp / "local/lib/otherapp/data", "other");
    const auto outcome = moveBundleDirectly(temp / "local", temp / "opt/Quorvel");
    EXPECT_FALSE(outcome.moved);
    // The direct move puts the source to the same rules before it starts and passes their text on
    // unchanged.
    EXPECT_EQ(outcome.error, bundleRefusal(temp / "local"));
    EXPECT_TRUE(fs::exists(temp / "local/lib/otherapp/data"));
    EXPECT_FALSE(fs::exists(temp / "opt"));
}

/// pkexec stood in for by a script that records its arguments, one per line of a NUL-separated
/// file, and then runs them as the real one would (as root only: the move gives files to root).
class PkexecFake {
public:
    // `then` is the shell text that runs after recording. By default root goes on to run the given
    // command, while any other user gets status 0 with nothing moved, so a reported success alone
    // does not prove a move.
    explicit PkexecFake(const TempFolder& temp, const std::string& then = "[ \"$(id -u)\" = 0 ] && exec \"$@\"\nexit 0")
        : path_(temp / "pkexec"), record_(temp / "argv") {
        // Each argument is ended by a NUL, the one byte an argument cannot contain, so the script
        // text with its many lines is recorded as a single item.
        writeFile(path_, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record_ + "'\n" + then + "\n", fs::perms(0755));
    }
    const std::string& path() const { return path_; }
    std::vector<std::string> arguments() const {
        std::vector<std::string> result;
        std::stringstream in(readAll(record_));
        // The final NUL ends the last item and does not produce an empty one after it.
        for (std::string item; std::getline(in, item, '\0');) result.push_back(item);
        return result;
    }

private:
    std::string path_, record_;
};

TEST(BundleInstallerTest, PrivilegedMovePassesEachPathAsOneArgumentThatNoShellReads) {
    TempFolder temp;
    // Spaces, both kinds of quotes, a semicolon, two forms of command substitution and a
    // backslash. If a shell ever read the path as code, one of the `touch` commands would leave a
    // file with a telling name.
    const std::string hostile = "Quo rvel 'one' \"two\" ; touch pwned-a; $(touch pwned-b) `touch pwned-c` \\ end";
    const fs::path source = fs::path(temp.path()) / hostile;
    const fs::path destination = temp / "opt/Quorvel";
    makeBundle(source, "new");
    const PkexecFake pkexec(temp);

    const auto outcome = moveBundleWithPkexec(pkexec.path(), source, destination, 30);

    ASSERT_TRUE(outcome.moved) << outcome.error;
    const auto argv = pkexec.arguments();
    // The six are the shell, "-c", the script, the word that becomes $0, the source and the
    // destination.
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[0], "/bin/sh");
    EXPECT_EQ(argv[1], "-c");
    EXPECT_EQ(argv[2], privilegedMoveScript());
    EXPECT_EQ(argv[4], source.string());
    EXPECT_EQ(argv[5], destination.string());
    for (const char* name : {"pwned-a", "pwned-b", "pwned-c"}) {
        EXPECT_FALSE(fs::exists(temp / name)) << name;
        // A command run by mistake would create its file in its working folder, so that one is
        // searched as well as the temporary folder.
        EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    }
    // Any other user has now checked how the arguments are passed. What follows needs files that
    // were really moved.
    if (::geteuid() != 0) GTEST_SKIP() << "the script itself runs only as root";
    EXPECT_EQ(readAll(destination / "bin/quorvel"), "#!/bin/sh\n# new\n");
    EXPECT_TRUE(fs::is_symlink(destination / "share/quorvel-link"));
    expectProtected(destination);
    expectOnlyDestination(destination);
    EXPECT_FALSE(fs::exists(source));
}

TEST(BundleInstallerTest, PrivilegedFailuresSayWhyAndKeepTheSource) {
    struct Case {
        const char* what;
        std::string pkexecEnding;
        std::string error;
    };
    // pkexec itself ends with 126 or 127 when rights are not given, so both lead to one message.
    // For other failures the last line of output that is not empty becomes the error, which is why
    // the script case prints a blank line after its message. With no output, as for status 3, the
    // number is reported.
    const Case cases[] = {
        {"password prompt dismissed", "exit 126", "Administrator rights were not granted."},
        {"no authentication agent", "exit 127", "Administrator rights were not granted."},
        {"the script's own error", "echo 'cp: cannot stat x: No such file'\necho\nexit 1", "cp: cannot stat x: No such file"},
        {"something else", "exit 3", "The move ended with status 3."},
    };
    for (const auto& c : cases) {
        // Each case gets a new folder: building a second bundle in the same place would fail on
        // the link that already exists.
        TempFolder temp;
        const fs::path source = temp / "Quorvel";
        makeBundle(source, "new");
        const PkexecFake pkexec(temp, c.pkexecEnding);
        const auto outcome = moveBundleWithPkexec(pkexec.path(), source, temp / "opt/Quorvel", 30);
        EXPECT_FALSE(outcome.moved) << c.what;
        EXPECT_EQ(outcome.error, c.error) << c.what;
        EXPECT_TRUE(fs::exists(source / "bin/quorvel")) << c.what;
    }
    const auto missing = moveBundleWithPkexec("/nonexistent/pkexec", "/tmp/x", "/tmp/y", 30);
    EXPECT_FALSE(missing.moved);
    // The error has to name the program that could not be started, not the source or the
    // destination.
    EXPECT_NE(missing.error.find("/nonexistent/pkexec"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::install
