/*
 * Checks that a listener lets in only processes that run the installed application:
 * checkApplicationPeer on a connected socket, the path, user and socket permission rules beside
 * it, and the client's check of the server's uid. The program plays both sides. check() spawns a
 * copy of it with an environment variable naming the socket; a static initialiser in the copy sees
 * the variable, connects and blocks until the checker closes. The checker thus examines a live
 * process, then kills and reaps it.
 */
#include "platform/xpc/PeerCheck.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "platform/xpc/LoginSessions.h"
#include "platform/xpc/SocketAccess.h"
#include "tests/platform/xpc/SocketTestSupport.h"
#include "tests/support/Impostor.h"
#include "tests/support/ProtectedCopy.h"

extern char** environ;

namespace quorvel::xpc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPeerSocketVariable = "QUORVEL_TEST_PEER_SOCKET";

// A copy of this test program started with the variable set becomes a peer: it connects, waits
// for the other end to close, and exits before any test runs.
[[maybe_unused]] const bool kRunsAsPeer = [] {
    const char* path = std::getenv(kPeerSocketVariable);
    if (!path) return false;
    const int fd = test::rawConnect(path);
    char byte;
    // Blocks until the checker closes its end, which keeps the process alive while it is examined.
    while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
    }
    // _Exit skips destructors and exit handlers, as other static objects may not be built yet.
    // Without a connection the process ends at once, which check() reports as "no connection".
    std::_Exit(fd >= 0 ? 0 : 3);
}();

using test::trustedHere;

// Copying the running program, not another binary, gives the copy the peer code above. Mode 0755
// lets user nobody run it and gives no one but the owner write access.
std::string copyOfThisProgram(const std::string& to) {
    fs::copy_file("/proc/self/exe", to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
    return to;
}

/// Sessions as a test sets them.
struct FakeSessions final : LoginSessions {
    bool present = true;
    std::vector<uid_t> users;
    bool available() const override { return present; }
    bool hasActiveLocalSession(uid_t uid) const override {
        return std::find(users.begin(), users.end(), uid) != users.end();
    }
    std::vector<uid_t> activeLocalUsers() const override { return users; }
};

/// The application is a copy of this program in a folder only root (without root: only this
/// user) can write to, all the way up (see ProtectedCopy). Peers connect to a socket in a folder
/// of their own, which an impostor's mounts do not hide.
class PeerCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto copy = test::protectedCopyOf("/proc/self/exe", "quorvel");
        // TearDown still runs after a skip, which is why listening_ starts at -1.
        if (copy.problem) GTEST_SKIP() << *copy.problem;
        installed_ = std::move(copy.folder);
        app_ = copy.program;

        socketPath_ = sockets_.file("s");
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Zeroed first, so the path copied without its terminator ends in a NUL; it therefore has
        // to be shorter than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
        ASSERT_EQ(::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Connecting to a Unix socket needs write permission on it, and some peers run as nobody.
        ASSERT_EQ(::chmod(socketPath_.c_str(), 0666), 0);
        ASSERT_EQ(::listen(listening_, 4), 0);
    }
    void TearDown() override {
        if (listening_ >= 0) ::close(listening_);
    }

    ApplicationPeerRequirement requirement() const { return {app_, trustedHere(), {}}; }

    /// Starts `argv` as a peer and checks it once it has connected; "no connection" when it
    /// exits first. `whileConnected` runs between the connection and the check.
    std::optional<std::string> check(std::vector<std::string> argv, const ApplicationPeerRequirement& required,
                                     const std::function<void()>& whileConnected = {}) {
        std::string variable = std::string(kPeerSocketVariable) + "=" + socketPath_;
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        // The child's environment holds this one variable. setpriv passes it on to the program it
        // starts.
        char* envp[] = {variable.data(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), envp) != 0) return "cannot start";
        std::optional<std::string> result = "no connection";
        for (int waited = 0; waited < 5000; waited += 20) {
            pollfd p{listening_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
                // The peer has connected and is blocked in read, so a change made here hits the
                // file of a running process.
                if (whileConnected) whileConnected();
                result = checkApplicationPeer(fd, required);
                ::close(fd);
                break;
            }
            // The peer has exited and is reaped here. Returning at once keeps the kill below from
            // using a pid that may belong to another process by then.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return result;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return result;
    }

    /// The application run as user nobody.
    std::vector<std::string> asNobody(const std::string& program) const {
        // setpriv changes the ids and then executes the program in the same process, so the peer
        // has the application's executable and uid 65534. The path is absolute because posix_spawn
        // does not search PATH.
        return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
    }

    test::TempFolder sockets_;
    std::unique_ptr<test::TempFolder> installed_;
    std::string app_;
    std::string socketPath_;
    int listening_ = -1;
};

std::string reasonOf(const std::optional<std::string>& result) { return result.value_or("accepted"); }

TEST_F(PeerCheckTest, AcceptsTheApplicationAndRefusesOthers) {
    EXPECT_EQ(check({app_}, requirement()), std::nullopt);

    auto other = requirement();
    other.executablePath = "/opt/Quorvel/bin/quorvel";
    EXPECT_NE(reasonOf(check({app_}, other)).find("is not the application"), std::string::npos);

    auto wrongUser = requirement();
    wrongUser.acceptUid = [](uid_t uid) { return uid != ::geteuid(); };
    EXPECT_NE(reasonOf(check({app_}, wrongUser)).find("not accepted"), std::string::npos);

    // The executable is right but someone else could have written it.
    auto untrusted = requirement();
    untrusted.trustedOwners = {::geteuid() + 1000};
    EXPECT_NE(reasonOf(check({app_}, untrusted)).find("untrusted owner"), std::string::npos);
}

TEST_F(PeerCheckTest, RefusesAProcessWhoseFileIsNoLongerAtThePath) {
    // The new file has the same bytes but another inode, so comparing contents or path names would
    // not notice the swap.
    const auto replace = [&] {
        copyOfThisProgram(installed_->file("new"));
        fs::rename(installed_->file("new"), app_);
    };
    const auto remove = [&] { fs::remove(app_); };
    for (const auto& change : {std::function<void()>(replace), std::function<void()>(remove)}) {
        const std::string program = copyOfThisProgram(app_);
        EXPECT_NE(reasonOf(check({program}, requirement(), change)).find("is not the file at that path"),
                  std::string::npos);
    }
}

// Another account makes the application's path name a program of its own, in a user and mount
// namespace of its own, where /proc/PID/exe reads as that path.
TEST_F(PeerCheckTest, RefusesAPeerInNamespacesOfItsOwnClaimingTheApplicationPath) {
    if (auto problem = test::Impostor::problem()) GTEST_SKIP() << *problem;
    // Kept outside the installed folder, which the first impostor covers with a mount.
    const std::string mine = copyOfThisProgram(sockets_.file("mine"));
    for (const auto& argv : {test::Impostor::coveringFolder(installed_->path(), app_, mine, {}),
                             test::Impostor::bindingOver(app_, mine, {})}) {
        EXPECT_EQ(reasonOf(check(argv, requirement())), "peer runs in another user or mount namespace");
    }
    EXPECT_EQ(check({app_}, requirement()), std::nullopt);
}

TEST_F(PeerCheckTest, AcceptsRootAndUsersWithAnActiveLocalSessionOnly) {
    if (auto problem = test::Impostor::asNobodyProblem()) GTEST_SKIP() << *problem;
    auto sessions = std::make_shared<FakeSessions>();
    auto required = requirement();
    // The rule is built once and the sessions change afterwards, so it has to ask them at each
    // check.
    required.acceptUid = localUserRule(sessions);

    EXPECT_EQ(check({app_}, required), std::nullopt) << "root needs no session";
    EXPECT_EQ(reasonOf(check(asNobody(app_), required)), "user 65534 not accepted");
    sessions->users = {1000, 65534};
    EXPECT_EQ(check(asNobody(app_), required), std::nullopt);
    // Where no logind keeps sessions, users cannot be told apart.
    sessions->users.clear();
    sessions->present = false;
    EXPECT_EQ(check(asNobody(app_), required), std::nullopt);
}

TEST_F(PeerCheckTest, OnlyGrantedUsersCanOpenARestrictedSocket) {
    if (auto problem = test::Impostor::asNobodyProblem()) GTEST_SKIP() << *problem;
    struct stat st {};
    // An empty list leaves the owner alone with access: nobody cannot connect, exits, and check()
    // returns "no connection".
    ASSERT_EQ(restrictSocketTo(socketPath_, {}), std::nullopt);
    ASSERT_EQ(::stat(socketPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(reasonOf(check(asNobody(app_), requirement())), "no connection");
    EXPECT_EQ(check({app_}, requirement()), std::nullopt);

    ASSERT_EQ(restrictSocketTo(socketPath_, {65534}), std::nullopt);
    EXPECT_EQ(check(asNobody(app_), requirement()), std::nullopt);
    // The mask entry m::rw- bounds what the named users get, so without rw there their own entries
    // would have no effect.
    EXPECT_EQ(socketAclText({1000, 65534}), "u::rw-,g::---,o::---,m::rw-,u:1000:rw-,u:65534:rw-");
}

TEST_F(PeerCheckTest, ProtectedPathNeedsTrustedOwnersAndNoWritersAllTheWayUp) {
    const std::string file = app_;
    // The baseline passes, so that each failure below comes from the one thing changed, and the
    // modes are put back before the next.
    EXPECT_EQ(checkProtectedPath(file, trustedHere()), std::nullopt);

    std::filesystem::permissions(file, std::filesystem::perms(0775));
    EXPECT_TRUE(checkProtectedPath(file, trustedHere()));
    std::filesystem::permissions(file, std::filesystem::perms(0755));
    std::filesystem::permissions(installed_->path(), std::filesystem::perms(0757));
    EXPECT_TRUE(checkProtectedPath(file, trustedHere()));
    std::filesystem::permissions(installed_->path(), std::filesystem::perms(0755));

    const std::string link = installed_->file("link");
    std::filesystem::create_symlink(file, link);
    EXPECT_TRUE(checkProtectedPath(link, trustedHere()));
    EXPECT_TRUE(checkProtectedPath(installed_->path(), trustedHere()));
    EXPECT_TRUE(checkProtectedPath("relative/app", trustedHere()));
    // A sticky, world-writable folder such as /tmp is no protection, however far up.
    const std::string shared = installed_->file("shared");
    std::filesystem::create_directories(shared + "/app");
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    std::filesystem::permissions(shared + "/app", std::filesystem::perms(0755));
    std::filesystem::copy_file(file, shared + "/app/quorvel");
    // The file and its own folder are in order; the writable folder one level further up is what
    // fails.
    EXPECT_TRUE(checkProtectedPath(shared + "/app/quorvel", trustedHere()));
}

TEST(ServerUidCheck, AcceptsOnlyTheExpectedUser) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Both ends belong to this process, so the peer's uid is its own effective uid.
    EXPECT_EQ(serverUidCheck(::geteuid())(fds[0]), std::nullopt);
    EXPECT_TRUE(serverUidCheck(::geteuid() + 1)(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace quorvel::xpc
