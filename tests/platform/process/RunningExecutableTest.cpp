#include "platform/process/RunningExecutable.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/Impostor.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace quorvel::process {
namespace {

namespace fs = std::filesystem;

/// A program that waits to be killed, started from `argv`, and what /proc says it runs once its
/// executable reads as `expectedPath`.
class Sleeper {
public:
    explicit Sleeper(std::vector<std::string> argv) {
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        if (::posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
    }
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    /// Waits (at most 5 s) for the program to run from `expectedPath`, as the namespace tricks
    /// take a moment; then what this program's view makes of it.
    std::optional<RunningExecutable> runningAs(const std::string& expectedPath) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::optional<RunningExecutable> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            seen = runningExecutable("/proc", pid_);
            if (seen && seen->path == expectedPath) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    }

private:
    pid_t pid_ = -1;
};

std::string copyOf(const std::string& program, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
    return to;
}

constexpr const char* kSleep = "/usr/bin/sleep";

TEST(RunningExecutable, CountsOnlyTheFileAtThePath) {
    test::TempFolder folder;
    const std::string path = copyOf(kSleep, folder / "tool");
    Sleeper sleeper({path, "30"});
    EXPECT_EQ(sleeper.runningAs(path), (RunningExecutable{path, true}));

    // Another file at the path (a package upgrade, or anyone with write access to the folder):
    // the name stays, the standing goes.
    copyOf("/usr/bin/true", folder / "other");
    fs::rename(folder / "other", path);
    EXPECT_EQ(sleeper.runningAs(path), (RunningExecutable{path, false}));

    fs::remove(path);
    EXPECT_EQ(sleeper.runningAs(path), (RunningExecutable{path, false}));
}

TEST(RunningExecutable, NoneForAProcessThatIsGone) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("/usr/bin/true"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(runningExecutable("/proc", pid), std::nullopt);
}

// What an unprivileged user can make /proc/PID/exe read, in a namespace of their own.
TEST(RunningExecutable, AClaimedPathFromAnotherMountNamespaceIsNotVerified) {
    if (auto problem = test::Impostor::problem()) GTEST_SKIP() << *problem;
    test::TempFolder folder;
    const std::string program = copyOf(kSleep, folder / "mine");
    const std::string bundle = folder / "Bundle";
    const std::string bundled = copyOf("/usr/bin/true", bundle + "/bin/app");
    const std::string allowed = copyOf("/usr/bin/true", folder / "allowed");

    const struct {
        const char* what;
        std::vector<std::string> argv;
        std::string claimed;
    } cases[] = {
        {"a tmpfs over the bundle, as a file that exists here",
         test::Impostor::coveringFolder(bundle, bundled, program, {"30"}), bundled},
        {"a tmpfs over the bundle, as a file that does not exist here",
         test::Impostor::coveringFolder(bundle, bundle + "/bin/new", program, {"30"}), bundle + "/bin/new"},
        {"a file bound over an allowed path", test::Impostor::bindingOver(allowed, program, {"30"}), allowed},
    };
    for (const auto& c : cases) {
        Sleeper impostor(c.argv);
        EXPECT_EQ(impostor.runningAs(c.claimed), (RunningExecutable{c.claimed, false})) << c.what;
    }
    // The real one still counts.
    Sleeper real({copyOf(kSleep, bundled), "30"});
    EXPECT_EQ(real.runningAs(bundled), (RunningExecutable{bundled, true}));
}

}  // namespace
}  // namespace quorvel::process
