#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "main/core/QuorvelStore.h"
#include "main/engines/StoreTrafficAccess.h"
#include "main/engines/TrafficEngine.h"
#include "main/engines/TrafficSources.h"
#include "tests/main/engines/CountingStore.h"
#include "tests/main/engines/TrafficFakes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {
namespace {

sockaddr_in loopbackListener(int& listener) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 16), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return address;
}

struct Connection {
    int client = -1;
    int server = -1;
    void close() {
        ::close(client);
        ::close(server);
        client = server = -1;
    }
};

Connection connectTo(int listener, const sockaddr_in& address) {
    Connection c;
    c.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(c.client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    c.server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return c;
}

// Sends `bytes` from client to server and reads them all on the other end.
void transfer(const Connection& c, std::size_t bytes) {
    const std::string chunk(16384, 'q');
    char sink[16384];
    std::size_t sent = 0, received = 0;
    while (received < bytes) {
        if (sent < bytes) {
            const auto n = ::send(c.client, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        const auto n = ::recv(c.server, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) received += static_cast<std::size_t>(n);
    }
}

std::uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Closed TCP sockets are torn down by the kernel after their last exchange, which can lag behind
// close() on a loaded machine; their final counters come with the teardown. Waits (bounded) until
// no socket of the connection from `port` is left in a state before TIME_WAIT, so the next tick
// sees the teardown.
void waitUntilTornDown(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool alive = false;
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto portOf = [](const std::string& a) { return std::stoul(a.substr(a.find(':') + 1), nullptr, 16); };
            if ((portOf(local) == port || portOf(remote) == port) && state != "06" && state != "07") alive = true;
        }
        if (!alive || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Records each process's deltas (the store keeps applications, not processes) and hands every
// record on to the real store as well.
class RecordingIntoStore final : public TrafficStoreAccess {
public:
    RecordingIntoStore(test::FakeStore& recorder, StoreTrafficAccess& store) : recorder_(recorder), store_(store) {}
    Settings settings() const override { return store_.settings(); }
    bool isFilteringEnabled() const override { return store_.isFilteringEnabled(); }
    bool isSessionSuspended() const override { return store_.isSessionSuspended(); }
    std::vector<AppFlags> apps() const override { return store_.apps(); }
    AppIdentity resolve(const std::string& path, const std::string& name) const override {
        return store_.resolve(path, name);
    }
    bool isAppAllowed(const std::string& appID) const override { return store_.isAppAllowed(appID); }
    void beginTrafficTick() override {
        recorder_.beginTrafficTick();
        store_.beginTrafficTick();
    }
    void recordTraffic(const std::string& path, const std::string& name, std::int64_t in, std::int64_t out,
                       double interval, bool isLoopback, bool blockedAttempt) override {
        recorder_.recordTraffic(path, name, in, out, interval, isLoopback, blockedAttempt);
        store_.recordTraffic(path, name, in, out, interval, isLoopback, blockedAttempt);
    }
    void finishTrafficTick() override {
        recorder_.finishTrafficTick();
        store_.finishTrafficTick();
    }
    void checkCalendarResets() override { store_.checkCalendarResets(); }

private:
    test::FakeStore& recorder_;
    StoreTrafficAccess& store_;
};

// The test process's own name, unique among the test processes ctest runs side by side.
class ScopedProcessName {
public:
    explicit ScopedProcessName(const std::string& name) {
        ::prctl(PR_GET_NAME, saved_);
        ::prctl(PR_SET_NAME, name.c_str());
    }
    ~ScopedProcessName() { ::prctl(PR_SET_NAME, saved_); }

private:
    char saved_[17] = {};
};

// Real loopback TCP in this process and in a child that ends between two ticks; the recorded
// deltas must add up to what was sent.
TEST(TrafficAccuracy, RecordedDeltasMatchTheBytesMovedOverRealSockets) {
    const std::string selfName = "qvacc" + std::to_string(::getpid() % 1000000);
    const std::string childName = "qvchild" + std::to_string(::getpid() % 1000000);
    ScopedProcessName scopedName(selfName);

    int listener = -1;
    const auto address = loopbackListener(listener);

    constexpr std::size_t kChildBytes = 400000;
    int ready[2], go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, childName.c_str());
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        const std::uint16_t port = localPort(s);
        if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
        // A few bytes before the measured transfer, so the child shows in every sample from its
        // first sighting on, which sets its baseline.
        if (::send(s, "hello", 5, 0) != 5) ::_exit(1);
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
        const std::string chunk(16384, 'c');
        std::size_t sent = 0;
        while (sent < kChildBytes) {
            const auto n = ::send(s, chunk.data(), std::min(chunk.size(), kChildBytes - sent), 0);
            if (n <= 0) ::_exit(1);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);  // the socket closes as the process ends
    }
    const int fromChild = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::uint16_t childPort = 0;
    ASSERT_EQ(::read(ready[0], &childPort, sizeof childPort), static_cast<ssize_t>(sizeof childPort));
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    char hello[5];
    ASSERT_EQ(::recv(fromChild, hello, sizeof hello, MSG_WAITALL), 5);

    quorvel::test::VirtualTime time;
    auto& pollQueue = time.makeQueue();
    auto& mainQueue = time.makeQueue();
    SocketCounterSource counters;
    ProcRunningProcesses running;
    test::FakeStore store;
    test::CountingStore counting(time, mainQueue);
    QuorvelStore& realStore = counting.store;
    RecordingIntoStore recording(store, counting.access);
    test::FakeFirewall firewall;
    TrafficEngine engine({pollQueue, mainQueue, counters, running, recording, firewall, ::getpid()});

    Connection a = connectTo(listener, address);
    Connection b = connectTo(listener, address);
    engine.start();
    time.advance(0.5);  // first sight of everyone: baselines only

    transfer(a, 200000);
    transfer(b, 300000);
    const std::uint16_t bPort = localPort(b.client);
    b.close();  // closed between two ticks
    waitUntilTornDown(bPort);
    time.advance(1.0);

    Connection c = connectTo(listener, address);
    time.advance(1.0);  // seen open once
    const auto childSeen = [&] {
        for (const auto& tick : store.ticks)
            for (const auto& record : tick)
                if (record.name == childName) return true;
        return false;
    };
    for (int i = 0; i < 20 && !childSeen(); ++i) time.advance(1.0);
    ASSERT_TRUE(childSeen());
    transfer(c, 150000);
    const std::uint16_t cPort = localPort(c.client);
    c.close();
    waitUntilTornDown(cPort);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    std::size_t fromChildBytes = 0;
    char sink[16384];
    for (ssize_t n; (n = ::read(fromChild, sink, sizeof sink)) > 0;) fromChildBytes += static_cast<std::size_t>(n);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fromChildBytes, kChildBytes);
    ::close(fromChild);
    waitUntilTornDown(childPort);
    time.advance(1.0);  // the child ended since the last tick

    transfer(a, 100000);
    time.advance(1.0);
    a.close();
    ::close(listener);

    std::map<std::string, std::pair<double, double>> byName;
    std::string childPath;
    const auto sumUp = [&] {
        byName.clear();
        for (const auto& tick : store.ticks)
            for (const auto& record : tick) {
                auto& sum = byName[record.name];
                sum.first += static_cast<double>(record.dIn);
                sum.second += static_cast<double>(record.dOut);
                if (record.name == childName) childPath = record.path;
            }
    };
    const auto within1Percent = [](double actual, double expected) {
        return std::abs(actual - expected) <= 0.01 * expected;
    };
    const double selfOut = 200000 + 300000 + 150000 + 100000;
    // The kernel announces closed sockets from a work queue, so on a loaded machine the last
    // announcements may come after the last tick: tick on (bounded) until they are in.
    const auto complete = [&] {
        sumUp();
        return within1Percent(byName[selfName].first, selfOut + kChildBytes) &&
               within1Percent(byName[selfName].second, selfOut) &&
               within1Percent(byName[childName].second, kChildBytes);
    };
    for (int i = 0; i < 500 && !complete(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        time.advance(1.0);
    }
    EXPECT_TRUE(within1Percent(byName[selfName].first, selfOut + kChildBytes)) << byName[selfName].first;
    EXPECT_TRUE(within1Percent(byName[selfName].second, selfOut)) << byName[selfName].second;
    EXPECT_TRUE(within1Percent(byName[childName].second, kChildBytes)) << byName[childName].second;
    // Named by the executable it ran, though it was gone by the time its last bytes were recorded.
    char self[4096];
    const auto n = ::readlink("/proc/self/exe", self, sizeof self);
    const std::string selfPath(self, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(childPath, selfPath);
    // In the store both processes are one application, the test program. Traffic of a tick in
    // which the process held only loopback connections counts as loopback traffic.
    const AppEntry& app = realStore.apps.at(selfPath);
    const double everything = 2 * (selfOut + kChildBytes);
    const auto counted = static_cast<double>(app.sessionBytes + app.loopbackSessionBytes);
    EXPECT_TRUE(within1Percent(counted, everything)) << app.sessionBytes << " + " << app.loopbackSessionBytes;
    EXPECT_GT(app.loopbackSessionBytes, 0);
    EXPECT_EQ(app.dayBytes + app.loopbackDayBytes, app.sessionBytes + app.loopbackSessionBytes);
    EXPECT_EQ(app.monthBytes + app.loopbackMonthBytes, app.sessionBytes + app.loopbackSessionBytes);
}

}  // namespace
}  // namespace quorvel::engines
