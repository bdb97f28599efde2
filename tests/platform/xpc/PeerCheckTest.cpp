#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/xpc/PeerCheck.h"
#include "tests/platform/xpc/SocketTestSupport.h"

extern char** environ;

namespace quorvel::xpc {
namespace {

constexpr const char* kPeerSocketVariable = "QUORVEL_TEST_PEER_SOCKET";

// A copy of this test program started with the variable set becomes a peer: it connects, waits
// for the other end to close, and exits before any test runs.
[[maybe_unused]] const bool kRunsAsPeer = [] {
    const char* path = std::getenv(kPeerSocketVariable);
    if (!path) return false;
    const int fd = test::rawConnect(path);
    char byte;
    while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
    }
    std::_Exit(fd >= 0 ? 0 : 3);
}();

std::string ownExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::vector<uid_t> trustedHere() { return {0, ::geteuid()}; }

class PeerCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = checkProtectedPath(ownExecutable(), trustedHere())) {
            GTEST_SKIP() << "the build folder is not protected enough for a peer check: " << *reason;
        }
    }

    // A connected pair: this process is the peer of `server`.
    std::pair<int, int> selfConnection() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        return {fds[0], fds[1]};
    }
};

TEST_F(PeerCheckTest, AcceptsTheExpectedExecutableAndRefusesOthers) {
    auto [server, peer] = selfConnection();
    ApplicationPeerRequirement requirement{ownExecutable(), trustedHere(), {}};
    EXPECT_EQ(checkApplicationPeer(server, requirement), std::nullopt);

    requirement.executablePath = "/opt/Quorvel/bin/quorvel";
    const auto wrongExecutable = checkApplicationPeer(server, requirement);
    ASSERT_TRUE(wrongExecutable);
    EXPECT_NE(wrongExecutable->find("is not the application"), std::string::npos);

    requirement.executablePath = ownExecutable();
    requirement.acceptUid = [](uid_t uid) { return uid != ::geteuid(); };
    const auto wrongUser = checkApplicationPeer(server, requirement);
    ASSERT_TRUE(wrongUser);
    EXPECT_NE(wrongUser->find("not accepted"), std::string::npos);

    // The executable is right but someone else could have written it.
    requirement.acceptUid = nullptr;
    requirement.trustedOwners = {::geteuid() + 1000};
    EXPECT_TRUE(checkApplicationPeer(server, requirement));
    ::close(server);
    ::close(peer);
}

TEST_F(PeerCheckTest, RefusesAReplacedExecutable) {
    // The copy must lie in a protected folder, so it goes beside this program.
    test::TempFolder folder(std::filesystem::path(ownExecutable()).parent_path());
    const std::string copy = folder.file("peer");
    std::filesystem::copy_file(ownExecutable(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    const std::string socketPath = folder.file("s");
    const ApplicationPeerRequirement requirement{copy, trustedHere(), {}};

    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 2), 0);

    const auto runPeer = [&](bool deleteFirst) {
        const std::string variable = std::string(kPeerSocketVariable) + "=" + socketPath;
        char* argv[] = {const_cast<char*>(copy.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
        pid_t pid;
        EXPECT_EQ(::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, envp), 0);
        const int fd = ::accept(listening, nullptr, nullptr);
        if (deleteFirst) std::filesystem::remove(copy);
        auto result = checkApplicationPeer(fd, requirement);
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return result;
    };
    EXPECT_EQ(runPeer(false), std::nullopt);
    const auto deleted = runPeer(true);
    ASSERT_TRUE(deleted);
    EXPECT_NE(deleted->find(" (deleted)"), std::string::npos) << *deleted;
    ::close(listening);
}

TEST_F(PeerCheckTest, ProtectedPathNeedsTrustedOwnersAndNoWritersAllTheWayUp) {
    test::TempFolder folder(std::filesystem::path(ownExecutable()).parent_path());
    const std::string file = folder.file("app");
    std::filesystem::copy_file("/proc/self/exe", file);
    std::filesystem::permissions(file, std::filesystem::perms(0755));
    EXPECT_EQ(checkProtectedPath(file, trustedHere()), std::nullopt);

    std::filesystem::permissions(file, std::filesystem::perms(0775));
    EXPECT_TRUE(checkProtectedPath(file, trustedHere()));
    std::filesystem::permissions(file, std::filesystem::perms(0755));
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0757));
    EXPECT_TRUE(checkProtectedPath(file, trustedHere()));
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));

    const std::string link = folder.file("link");
    std::filesystem::create_symlink(file, link);
    EXPECT_TRUE(checkProtectedPath(link, trustedHere()));
    EXPECT_TRUE(checkProtectedPath(folder.path(), trustedHere()));
    EXPECT_TRUE(checkProtectedPath("relative/app", trustedHere()));
    // A sticky, world-writable folder such as /tmp is no protection.
    test::TempFolder inTmp;
    std::filesystem::copy_file(file, inTmp.file("app"));
    EXPECT_TRUE(checkProtectedPath(inTmp.file("app"), trustedHere()));
}

TEST(ServerUidCheck, AcceptsOnlyTheExpectedUser) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_EQ(serverUidCheck(::geteuid())(fds[0]), std::nullopt);
    EXPECT_TRUE(serverUidCheck(::geteuid() + 1)(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace quorvel::xpc
