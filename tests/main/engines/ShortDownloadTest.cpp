// A download that connects, transfers and ends between two ticks, counted by the filter service's
// kernel programs in a network namespace and cgroup of the test's own and read through the
// service's reply as the application reads it: one application, named by its whole file name,
// with its path and its bytes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "extension/TrafficTotals.h"
#include "main/core/QuorvelStore.h"
#include "main/engines/ServiceTrafficSource.h"
#include "main/engines/StoreTrafficAccess.h"
#include "main/engines/TrafficEngine.h"
#include "main/engines/TrafficSources.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "tests/main/engines/CountingStore.h"
#include "tests/main/engines/TrafficFakes.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/platform/sockdiag/LoopbackListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {
namespace {

/// The filter service's counters as the application decodes them, without the socket between.
class InProcessService final : public TrafficCountersService {
public:
    // Keeps a reference, so the totals must outlive this service.
    explicit InProcessService(extension::TrafficTotals& totals) : totals_(totals) {}
    std::optional<TrafficSample> fetch(dispatch::Seconds, std::string*) override {
        // Collecting first brings the kernel's counts up to this moment; the reply is then built
        // from them, without a timer of its own.
        totals_.collect();
        const auto reply = totals_.reply(std::nullopt, strings_.request());
        // Encoding to JSON text and parsing it back puts the reply through the same format as a
        // real message. The request and take calls share strings_, so names already received are
        // carried from one fetch to the next.
        return strings_.take(protocol::decodeTrafficCounters(json::parse(json::dump(protocol::encodeTrafficCounters(reply)))));
    }

private:
    extension::TrafficTotals& totals_;
    // Used for its string table alone; its own fetch is not called here, so the null connection
    // does not matter.
    FilterTrafficCounters strings_{[] { return nullptr; }};
};

TEST(ShortDownload, IsOneApplicationWithItsPathItsFullNameAndItsBytes) {
    nfqueue::test::ScopedNetworkNamespace space;
    // The namespace, the cgroup and the BPF programs depend on privileges and kernel support, so a
    // machine without them skips the test rather than failing it.
    if (auto problem = space.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
    nfqueue::test::TestCgroup cgroup;
    if (auto problem = cgroup.create()) GTEST_SKIP() << "no cgroup of our own: " << *problem;
    std::string why;
    const auto attribution = nfqueue::SocketAttribution::attach(cgroup.path(), &why);
    if (!attribution) GTEST_SKIP() << "no BPF attribution: " << why;
    const auto traffic = nfqueue::SocketTraffic::attach(cgroup.path(), &why);
    if (!traffic) GTEST_SKIP() << "no BPF traffic counting: " << why;
    // The download has exited by the time its bytes are collected, so its path is looked up in
    // what was recorded for the executable's device and inode.
    extension::ProcTrafficProcesses processes([&](std::uint64_t device, std::uint64_t inode) {
        return attribution->recordedPath({.exeDevice = device, .exeInode = inode});
    });
    extension::TrafficTotals totals(*traffic, processes, dispatch::SystemClock::shared());

    // Longer than the 15 characters the kernel keeps of a process name.
    const quorvel::test::TempFolder folder;
    const std::string program = folder / "quorvel-download-with-a-long-name";
    std::filesystem::copy_file(QUORVEL_TRAFFIC_DOWNLOAD, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    sockaddr_in address{};
    // Listening starts before the fork, so the child cannot connect too early. The address
    // receives the port that is passed to it.
    const int listener = sockdiag::test::listenOnLoopback(4, address);
    ASSERT_GE(listener, 0);

    quorvel::test::VirtualTime time;
    auto& pollQueue = time.makeQueue();
    auto& mainQueue = time.makeQueue();
    test::CountingStore counting(time, mainQueue);
    const QuorvelStore& store = counting.store;
    InProcessService service(totals);
    SocketCounterSource own;
    ServiceTrafficSource source(service, own, time.clock());
    ProcRunningProcesses running;
    test::FakeFirewall firewall;
    // Both queues run on virtual time, so the engine ticks only inside advance. The real download
    // below therefore falls wholly between two ticks, however long it takes.
    TrafficEngine engine({pollQueue, mainQueue, source, running, counting.access, firewall, ::getpid()});
    engine.start();
    time.advance(1.5);  // two ticks: the service's figures are continuous from here

    constexpr std::size_t kBytes = 300000;
    const pid_t child = ::fork();
    if (child == 0) {
        // Writing 0 to cgroup.procs moves the writing process itself. It has to happen before
        // exec, so that the program starts and opens its socket inside the cgroup the BPF programs
        // are attached to.
        std::ofstream(cgroup.procs()) << 0 << std::flush;
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        // sin_port is in network byte order; without ntohs the child would get a wrong port number
        // on a little-endian machine.
        const std::string port = std::to_string(ntohs(address.sin_port));
        ::execl(program.c_str(), program.c_str(), "127.0.0.1", port.c_str(), nullptr);
        ::_exit(127);
    }
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    const std::string chunk(kBytes, 'd');
    // MSG_NOSIGNAL turns a connection the child has closed into a failed assertion instead of a
    // SIGPIPE that ends the test process.
    ASSERT_EQ(::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kBytes));
    ::close(connection);
    int status = 0;
    // Waiting here guarantees that the process is gone before the next tick, which is the case
    // under test. An exec that failed would show as exit status 127.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Time goes from 1.5 to 2.5, which brings the third tick.
    time.advance(1.0);  // the tick after the download ended

    std::vector<const AppEntry*> downloads;
    for (const auto& [id, entry] : store.apps) {
        // The prefix is exactly the 15 characters the kernel keeps. It matches the shortened name
        // as well as the full one, so a second row under the short name would make the count two.
        if (entry.name.starts_with("quorvel-downloa")) downloads.push_back(&entry);
    }
    ASSERT_EQ(downloads.size(), 1u) << "one row for the program";
    EXPECT_EQ(downloads[0]->id, program);
    EXPECT_EQ(downloads[0]->path, program);
    EXPECT_EQ(downloads[0]->name, "quorvel-download-with-a-long-name");
    // Equal to the payload sent: the bytes count in full although no earlier tick saw this
    // process.
    EXPECT_EQ(downloads[0]->sessionBytes, static_cast<std::int64_t>(kBytes));
    ::close(listener);
}

}  // namespace
}  // namespace quorvel::engines
