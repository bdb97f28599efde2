#include "platform/process/RunningExecutable.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/Impostor.h"
#include "tests/support/MachineProbes.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace quorvel::process {
namespace {

namespace fs = std::filesystem;

/// A program that waits to be killed, started from `argv`.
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
    /// Waits (at most 5 s) for the program to run from a path ending in `expectedPath`, as the
    /// namespace tricks take a moment; then what this program's view makes of it.
    std::optional<RunningExecutable> runningAs(const std::string& expectedPath) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::optional<RunningExecutable> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            seen = runningExecutable("/proc", pid_);
            if (seen && seen->path.ends_with(expectedPath)) break;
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

// A sandbox as Flatpak makes it: its own root with /.flatpak-info, and /app a bind mount of the
// deployed folder. The deployment lives in a tmpfs over /var/lib in a mount namespace of the
// checking process's own, so the host stays untouched.
class FlatpakSandbox {
public:
    static constexpr const char* kDeployments = "/var/lib/flatpak/app";

    /// Deploys `program` as bin/tool of application `id` (commit folder "c0ffee").
    static std::string deploy(const std::string& id, const std::string& program) {
        const std::string app = std::string(kDeployments) + "/" + id;
        const std::string files = app + "/x86_64/stable/c0ffee/files";
        copyOf(program, files + "/bin/tool");
        fs::create_directory_symlink("x86_64/stable", app + "/current");
        fs::create_directory_symlink("c0ffee", app + "/x86_64/stable/active");
        return files;
    }

    /// The command that runs /app/bin/tool of `files` in a sandbox whose /.flatpak-info names `id`.
    static std::vector<std::string> run(const std::string& root, const std::string& files, const std::string& id) {
        return {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                R"(mount -t tmpfs tmpfs "$1" && cd "$1" && mkdir app usr old && mount --bind "$2" app &&)"
                R"( mount --rbind /usr usr && ln -s usr/lib lib && ln -s usr/lib64 lib64 && ln -s usr/bin bin &&)"
                R"( printf '[Instance]\nx=1\n[Application]\nname=%s\n' "$3" > .flatpak-info &&)"
                R"( pivot_root . old && exec /app/bin/tool 30)",
                "sh", root, files, id};
    }
};

TEST(RunningExecutable, AFlatpakApplicationIsNamedByItsHostPathWhenTheFileIsThere) {
    if (::geteuid() != 0 || ::access("/usr/sbin/pivot_root", X_OK) != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
        GTEST_SKIP() << "needs root, unshare and pivot_root";
    }
    if (auto problem = test::MachineProbes::privateMountsProblem()) GTEST_SKIP() << *problem;
    test::TempFolder roots;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t checker = ::fork();
    if (checker == 0) {
        ::close(report[0]);
        std::string seen;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/var/lib", "tmpfs", 0, nullptr) != 0) {
            seen = "no private mounts";
        } else {
            const std::string files = FlatpakSandbox::deploy("org.example.App", kSleep);
            FlatpakSandbox::deploy("org.example.Other", "/usr/bin/true");
            const struct {
                std::string root, claimedId;
            } sandboxes[] = {{roots / "a", "org.example.App"}, {roots / "b", "org.example.Other"}};
            for (const auto& sandbox : sandboxes) {
                fs::create_directory(sandbox.root);
                Sleeper app(FlatpakSandbox::run(sandbox.root, files, sandbox.claimedId));
                const auto running = app.runningAs("/bin/tool");
                seen += running ? running->path + (running->verified ? " verified\n" : " unverified\n") : "none\n";
            }
        }
        (void)!::write(report[1], seen.data(), seen.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string seen;
    char chunk[512];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) seen.append(chunk, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(checker, nullptr, 0);
    // An id the sandbox names for itself is only a hint: another application's deployment does not
    // hold this file.
    EXPECT_EQ(seen,
              "/var/lib/flatpak/app/org.example.App/current/active/files/bin/tool verified\n"
              "/app/bin/tool unverified\n");
}

}  // namespace
}  // namespace quorvel::process
