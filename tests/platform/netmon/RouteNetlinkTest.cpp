#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/netmon/NetworkManagerClient.h"
#include "platform/netmon/RouteNetlink.h"
#include "platform/netmon/SystemWatches.h"
#include "platform/process/ChildProcess.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/support/TempFolder.h"

namespace quorvel::netmon {
namespace {

/// Counts the change watch's calls; a test waits for the next one.
class ChangeCount {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitBeyond(int seen, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

/// rtnetlink in a network namespace of the test's own, where it makes links, addresses and
/// default routes; the machine's own network is never touched.
class RouteNetlinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = space.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "iproute2 is not installed";
    }
    void ip(std::vector<std::string> arguments) {
        const auto run = process::runChildProcess("/usr/sbin/ip", arguments);
        ASSERT_TRUE(run.succeeded()) << "ip " << arguments[0] << " " << arguments[1] << ": " << run.output;
    }
    static std::optional<LinkFacts> link(const std::string& name) {
        const auto links = RouteNetlink::links();
        if (!links) return std::nullopt;
        const auto it = std::find_if(links->begin(), links->end(), [&](const LinkFacts& l) { return l.name == name; });
        return it == links->end() ? std::nullopt : std::optional(*it);
    }

    nfqueue::test::ScopedNetworkNamespace space;
    quorvel::test::TempFolder folder;
};

TEST_F(RouteNetlinkTest, FindsThePrimaryInterfaceAndReportsItsChanges) {
    ChangeCount changes;
    // No bus at this address: the kernel's events alone, as on a machine without NetworkManager.
    LinuxNetworkChanges watch("unix:path=" + folder.path() + "/no-bus");
    watch.start([&] { changes.add(); });
    EXPECT_EQ(RouteNetlink::primaryInterface(), std::nullopt) << "only loopback: no route out";
    const NetworkFacts alone = LinuxNetworkFacts("unix:path=" + folder.path() + "/no-bus").read();
    ASSERT_TRUE(alone.interfaces);
    EXPECT_EQ(*alone.interfaces, (std::vector<InterfaceFacts>{{"lo", "lo", false, false, true}}));

    // The watch subscribes on a thread of its own, and misses what changes before: loopback's MTU
    // is changed until it has seen a change.
    for (int mtu = 65000; changes.count() == 0 && mtu > 64900; --mtu) {
        ip({"link", "set", "lo", "mtu", std::to_string(mtu)});
        changes.waitBeyond(0, std::chrono::milliseconds(100));
    }
    ASSERT_GT(changes.count(), 0) << "the watch saw no change";

    int seen = changes.count();
    ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
    EXPECT_TRUE(changes.waitBeyond(seen)) << "a new link";
    ip({"link", "set", "qv0", "up"});
    ip({"link", "set", "qv1", "up"});
    ip({"addr", "add", "10.77.0.1/24", "dev", "qv0"});
    seen = changes.count();
    ip({"route", "add", "default", "via", "10.77.0.2", "dev", "qv0"});
    EXPECT_TRUE(changes.waitBeyond(seen)) << "a new default route";
    EXPECT_EQ(RouteNetlink::primaryInterface(), "qv0");
    const auto veth = link("qv0");
    ASSERT_TRUE(veth);
    EXPECT_EQ(veth->kind, "veth");
    EXPECT_FALSE(classifyLink(*veth).isVpn);

    // A tunnel takes the default route: it is the primary interface, and a VPN.
    ip({"tuntap", "add", "dev", "tun7", "mode", "tun"});
    ip({"link", "set", "tun7", "up"});
    ip({"addr", "add", "10.78.0.1/24", "dev", "tun7"});
    seen = changes.count();
    ip({"route", "replace", "default", "dev", "tun7"});
    EXPECT_TRUE(changes.waitBeyond(seen));
    const NetworkFacts facts = LinuxNetworkFacts("unix:path=" + folder.path() + "/no-bus").read();
    EXPECT_EQ(facts.primaryInterface, "tun7");
    EXPECT_EQ(facts.service, "tun7");
    ASSERT_TRUE(facts.interfaces);
    const auto tun = std::find_if(facts.interfaces->begin(), facts.interfaces->end(),
                                  [](const InterfaceFacts& i) { return i.name == "tun7"; });
    ASSERT_NE(tun, facts.interfaces->end());
    EXPECT_TRUE(tun->isVpn);
    // In the order the links were made, so the first interface stays the first.
    EXPECT_EQ(facts.interfaces->front().name, "lo");
    EXPECT_EQ(facts.interfaces->back().name, "tun7");
    watch.stop();
}

}  // namespace
}  // namespace quorvel::netmon
