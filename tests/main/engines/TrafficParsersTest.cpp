#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "main/engines/TrafficParsers.h"
#include "tests/support/SourceTree.h"

namespace quorvel::engines {
namespace {

}  // namespace

void PrintTo(const NettopSample& s, std::ostream* os) {
    *os << "{" << s.pid << ", \"" << s.processName << "\", " << s.bytesIn << ", " << s.bytesOut << "}";
}
void PrintTo(const SocketSummary& s, std::ostream* os) {
    *os << "{loopback " << s.hasLoopback << ", local " << s.hasLocal << ", external " << s.hasExternal << ",";
    for (const auto& ip : s.remoteIPs) *os << " " << ip;
    *os << "}";
}

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(test::sourcePath("tests/main/engines/fixtures/" + name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ParseProcAndPID, SplitsAtTheLastDotAndWantsAName) {
    using Result = std::optional<std::pair<std::string, std::int32_t>>;
    const struct {
        const char* cell;
        Result expected;
    } cases[] = {
        {"com.apple.WebKit.Networking.512", std::pair<std::string, std::int32_t>{"com.apple.WebKit.Networking", 512}},
        {"curl.77", std::pair<std::string, std::int32_t>{"curl", 77}},
        {"kernel_task.0", std::nullopt},
        {"Safari.", std::nullopt},
        {".12", std::nullopt},
        {"nodot", std::nullopt},
        {"x.-4", std::nullopt},
        {"x.12a", std::nullopt},
        {"x.99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseProcAndPID(c.cell), c.expected) << c.cell;
}

TEST(ParseNettop, ReadsProcessCellInFieldZeroOrAfterATimeStamp) {
    const auto samples = parseNettop(
        ",bytes_in,bytes_out,\n"
        "curl.77,1200,300,\n"
        "\n"
        "12:00:01,firefox-esr.4100, 5000 ,\t600\t,\n"
        "  tab\tname.9 ,,7,\n");
    const std::vector<NettopSample> expected = {
        {77, "curl", 1200, 300}, {4100, "firefox-esr", 5000, 600}, {9, "tab\tname", 0, 7}};
    EXPECT_EQ(samples, expected);
}

TEST(ParseNettop, SkipsWhatDoesNotFit) {
    // Header only, too few fields, no process cell, a counter that is not a count, output cut short.
    EXPECT_TRUE(parseNettop(",bytes_in,bytes_out,\n").empty());
    EXPECT_TRUE(parseNettop("curl.77,1,2,\n").empty());  // the first line is always the header
    const auto samples = parseNettop(
        "header\n"
        "a.1,5\n"
        "nocell,5,6\n"
        "time,nocell,5,6\n"
        "b.2,-5,6,\n"
        "c.3,5x,6,\n"
        "d.4,99999999999999999999,6,\n"
        "e.5,10,20,\n"
        "f.6,1");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], (NettopSample{5, "e", 10, 20}));
}

TEST(ParseNettop, HostileNamesCannotPoseAsAnotherProcess) {
    // A name is one cell: a comma or line break inside it cannot be made into its own line here,
    // so the source replaces them; what reaches the parser can only shift or break its own line.
    const auto samples = parseNettop(
        "h\n"
        "evil,victim.4242,1,2,\n"
        "na\xEF\xBF\xBDme.8,3,4,\n"
        "dot.ted.name.9,5,6,\n");
    const std::vector<NettopSample> expected = {{8, "na\xEF\xBF\xBDme", 3, 4}, {9, "dot.ted.name", 5, 6}};
    // "evil,victim.4242,1,2" reads field 1 as a process only after a time-stamp-like field 0; here
    // it is taken as such, which is why the source never writes a comma inside a name.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0], (NettopSample{4242, "victim", 1, 2}));
    EXPECT_EQ(std::vector<NettopSample>(samples.begin() + 1, samples.end()), expected);
}

TEST(ParseLsof, RecordedOutputGivesPerProcessSummaries) {
    const auto result = parseLsof(fixture("lsof-recorded.txt"));
    ASSERT_EQ(result.size(), 2u);
    const auto& local = result.at(10152);
    EXPECT_TRUE(local.hasLoopback);
    EXPECT_TRUE(local.hasLocal);  // 192.168.7.7
    EXPECT_FALSE(local.hasExternal);
    const auto& remote = result.at(733);
    EXPECT_TRUE(remote.hasExternal);
    EXPECT_FALSE(remote.hasLoopback);
    EXPECT_EQ(remote.remoteIPs, (std::set<std::string>{"2001:db8::1", "203.0.113.7"}));
}

TEST(ParseLsof, IgnoresListenersStrayLinesAndConnectionsWithoutAProcess) {
    const auto result = parseLsof(
        "n127.0.0.1:1->127.0.0.1:2\n"  // before any process
        "p123\nf4\nn127.0.0.1:5000->127.0.0.1:6000\nn*:80\n"
        "pjunk\nn127.0.0.1:7->203.0.113.9:8\n"  // a process line that does not read ends process 123
        "p124\nn10.0.0.1:5->:443\n"             // empty host: a summary, no flag
        "p125\nn10.0.0.1:5->[::1]:443\nn10.0.0.1:5->localhost:1\n"
        "p126\nn1.2.3.4:5->[fe80::1");          // cut short
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result.at(123), (SocketSummary{true, false, false, {}}));
    EXPECT_EQ(result.at(124), SocketSummary{});
    EXPECT_EQ(result.at(125), (SocketSummary{true, false, false, {}}));
    EXPECT_EQ(result.at(126), (SocketSummary{false, false, true, {"[fe80:"}}));
}

TEST(RemoteHost, TakesBracketsOrTheTextBeforeTheLastColon) {
    EXPECT_EQ(remoteHostOf("[fe80::1]:443"), "fe80::1");
    EXPECT_EQ(remoteHostOf("203.0.113.7:443 (ESTABLISHED)"), "203.0.113.7");
    EXPECT_EQ(remoteHostOf("hostonly"), "hostonly");
    EXPECT_EQ(remoteHostOf(":443"), "");
}

TEST(IsLocalNetworkIP, PrivateAndLinkLocalRanges) {
    for (const char* local : {"10.1.2.3", "192.168.0.1", "169.254.9.9", "fe80::1", "fd12::1", "fc00::2", "fcanything",
                              "172.16.0.5", "172.31.255.1", "172..20.1"})
        EXPECT_TRUE(isLocalNetworkIP(local)) << local;
    for (const char* external : {"172.15.0.1", "172.32.0.1", "172.x", "172.", "8.8.8.8", "2001:db8::1", "FE80::1"})
        EXPECT_FALSE(isLocalNetworkIP(external)) << external;
}

}  // namespace
}  // namespace quorvel::engines
