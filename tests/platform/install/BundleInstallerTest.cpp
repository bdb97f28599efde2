#include "platform/install/BundleInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TempFolder.h"

namespace quorvel::install {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

/// A bundle as the build installs it, with a group-writable corner a careless unpacking leaves.
void makeBundle(const fs::path& root, const std::string& version) {
    writeFile(root / "bin/quorvel", "#!/bin/sh\n# " + version + "\n", fs::perms(0775));
    writeFile(root / "libexec/quorvel-filter", "filter " + version, fs::perms(0755));
    writeFile(root / "share/quorvel/whitelist.plist", "<plist/>", fs::perms(0666));
    fs::create_directory_symlink("quorvel", root / "share/quorvel-link");
}

/// Nothing below `root` is writable by group or others, and with root rights everything is root's.
void expectProtected(const fs::path& root) {
    std::vector<fs::path> all{root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    for (const auto& p : all) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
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
    TempFolder temp;
    const fs::path source = temp / "Downloads/Quorvel";
    const fs::path destination = temp / "opt/Quorvel";
};

TEST(BundleInstallerTest, DirectMoveReplacesTheInstalledBundleAndRemovesTheSource) {
    const Upgrade u;
    const fs::path &source = u.source, &destination = u.destination;
    writeFile(destination / "bin/stale", "from the old installation");

    const auto outcome = moveBundleDirectly(source, destination);

    ASSERT_TRUE(outcome.moved) << outcome.error;
    EXPECT_EQ(readAll(destination / "bin/quorvel"), "#!/bin/sh\n# new\n");
    EXPECT_FALSE(fs::exists(destination / "bin/stale"));
    EXPECT_TRUE(fs::is_symlink(destination / "share/quorvel-link"));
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
    EXPECT_EQ(readAll(destination / "bin/quorvel"), "#!/bin/sh\n# old\n");
    expectOnlyDestination(destination);
    EXPECT_TRUE(fs::exists(source / "bin/quorvel"));
}

/// pkexec stood in for by a script that records its arguments, one per line of a NUL-separated
/// file, and then runs them as the real one would (as root only: the move gives files to root).
class PkexecFake {
public:
    explicit PkexecFake(const TempFolder& temp, const std::string& then = "[ \"$(id -u)\" = 0 ] && exec \"$@\"\nexit 0")
        : path_(temp / "pkexec"), record_(temp / "argv") {
        writeFile(path_, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record_ + "'\n" + then + "\n", fs::perms(0755));
    }
    const std::string& path() const { return path_; }
    std::vector<std::string> arguments() const {
        std::vector<std::string> result;
        std::stringstream in(readAll(record_));
        for (std::string item; std::getline(in, item, '\0');) result.push_back(item);
        return result;
    }

private:
    std::string path_, record_;
};

TEST(BundleInstallerTest, PrivilegedMovePassesEachPathAsOneArgumentThatNoShellReads) {
    TempFolder temp;
    const std::string hostile = "Quo rvel 'one' \"two\" ; touch pwned-a; $(touch pwned-b) `touch pwned-c` \\ end";
    const fs::path source = fs::path(temp.path()) / hostile;
    const fs::path destination = temp / "opt/Quorvel";
    makeBundle(source, "new");
    const PkexecFake pkexec(temp);

    const auto outcome = moveBundleWithPkexec(pkexec.path(), source, destination, 30);

    ASSERT_TRUE(outcome.moved) << outcome.error;
    const auto argv = pkexec.arguments();
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[0], "/bin/sh");
    EXPECT_EQ(argv[1], "-c");
    EXPECT_EQ(argv[2], privilegedMoveScript());
    EXPECT_EQ(argv[4], source.string());
    EXPECT_EQ(argv[5], destination.string());
    for (const char* name : {"pwned-a", "pwned-b", "pwned-c"}) {
        EXPECT_FALSE(fs::exists(temp / name)) << name;
        EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    }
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
    const Case cases[] = {
        {"password prompt dismissed", "exit 126", "Administrator rights were not granted."},
        {"no authentication agent", "exit 127", "Administrator rights were not granted."},
        {"the script's own error", "echo 'cp: cannot stat x: No such file'\necho\nexit 1", "cp: cannot stat x: No such file"},
        {"something else", "exit 3", "The move ended with status 3."},
    };
    for (const auto& c : cases) {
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
    EXPECT_NE(missing.error.find("/nonexistent/pkexec"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::install
