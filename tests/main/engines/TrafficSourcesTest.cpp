#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "main/engines/TrafficParsers.h"
#include "main/engines/TrafficSources.h"

namespace quorvel::engines {
namespace {

TEST(LsofSource, ListsThisProcesssLoopbackConnection) {
    if (::access("/usr/bin/lsof", X_OK) != 0) GTEST_SKIP() << "lsof is not installed";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    LsofSource lsof;
    const auto text = lsof.read();
    ::close(client);
    ::close(listener);
    ASSERT_TRUE(text);
    const auto summaries = parseLsof(*text);
    const auto self = summaries.find(::getpid());
    ASSERT_NE(self, summaries.end());
    EXPECT_TRUE(self->second.hasLoopback);
    EXPECT_FALSE(self->second.hasExternal);
}

TEST(LsofSource, MissingToolGivesNothing) { EXPECT_FALSE(LsofSource("/nonexistent/lsof").read()); }

}  // namespace
}  // namespace quorvel::engines
