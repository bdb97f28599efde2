#include <gtest/gtest.h>

#include "shared/FilterIdentifiers.h"
#include "shared/FilterProtocols.h"
#include "shared/StrictJson.h"

namespace quorvel::protocol {
namespace {

FilterPolicy samplePolicy() {
    FilterPolicy p;
    p.enabled = true;
    p.lockdown = false;
    p.blockLoopback = true;
    p.treatLocalAsLoopback = false;
    p.allowedPaths = {"/usr/bin/curl", "/opt/a b/x,y|z"};
    p.allowedPrefixes = {"/usr/lib/firefox/", "ssh"};
    p.alwaysAllowedPrefixes = {};
    p.loopbackWhitelistPaths = {"/usr/bin/node"};
    p.remainingQuotaBytes = 9223372036854775807LL;
    return p;
}

TEST(FilterProtocols, IdentifiersAreTheServiceNames) {
    EXPECT_EQ(kQuorvelExtensionBundleID.size(), 35u);
    EXPECT_EQ(kQuorvelXPCMachServiceName, std::string(kQuorvelTeamID) + "." + std::string(kQuorvelExtensionBundleID));
    EXPECT_EQ(kQuorvelSocketPath, std::string(kQuorvelSocketFolder) + "/" + std::string(kQuorvelXPCMachServiceName));
}

TEST(FilterProtocols, PolicySurvivesTheWire) {
    const FilterPolicy p = samplePolicy();
    const Json decoded = json::parse(json::dump(encodePolicy(p)));
    EXPECT_EQ(decodePolicy(decoded), p);

    Json extra = encodePolicy(p);
    extra["futureKey"] = {1, 2};
    EXPECT_EQ(decodePolicy(extra), p);
}

TEST(FilterProtocols, PolicyWithAnyWrongTypeIsRefusedWhole) {
    const Json good = encodePolicy(samplePolicy());
    const std::vector<std::pair<std::string, Json>> cases{
        {"enabled", 1},
        {"lockdown", "false"},
        {"blockLoopback", nullptr},
        {"allowedPaths", "/usr/bin/curl"},
        {"allowedPrefixes", Json::array({"/a", 5})},
        {"alwaysAllowedPrefixes", Json::array({Json::array({"/nested"})})},
        {"loopbackWhitelistPaths", Json::array({std::string("/a\0b", 4)})},
        {"remainingQuotaBytes", 1.5},
        {"remainingQuotaBytes", "100"},
        {"remainingQuotaBytes", 9223372036854775808ULL},
        {"remainingQuotaBytes", true},
    };
    for (const auto& [key, value] : cases) {
        Json bad = good;
        bad[key] = value;
        EXPECT_THROW(decodePolicy(bad), json::DecodeError) << key << " = " << value.dump();
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(decodePolicy(missing), json::DecodeError) << key << " missing";
    }
    EXPECT_THROW(decodePolicy(Json::array()), json::DecodeError);
    Json negative = good;
    negative["remainingQuotaBytes"] = -5;
    EXPECT_EQ(decodePolicy(negative).remainingQuotaBytes, -5);
}

struct RecordingService : QuorvelFilterXPCProtocol {
    std::vector<FilterPolicy> policies;
    void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) override {
        policies.push_back(policy);
        reply(true);
    }
    void ping(std::function<void(std::string)> reply) override { reply("pong"); }
    void trafficCounters(std::function<void(TrafficCountersReply)> reply) override {
        reply({true, {{.pid = 7, .startTime = 9, .name = "n", .executablePath = "/p", .bytesIn = 1, .bytesOut = 2}}});
    }
};

struct RecordingClient : QuorvelFilterClientXPCProtocol {
    std::vector<std::pair<std::string, std::string>> blocked;
    int limits = 0;
    void didBlockApp(const std::string& path, const std::string& name) override { blocked.emplace_back(path, name); }
    void didHitDataLimit() override { ++limits; }
};

TEST(FilterProtocols, TrafficCountersSurviveTheWire) {
    const TrafficCountersReply reply{
        true,
        {{.pid = 1, .startTime = 0, .name = "", .executablePath = "", .bytesIn = 0, .bytesOut = 0, .exited = false},
         {.pid = 2147483647,
          .startTime = 18446744073709551ull / 2,
          .name = "a,b",
          .executablePath = "/opt/x y/z",
          .bytesIn = 9223372036854775807LL,
          .bytesOut = 5,
          .exited = true}}};
    EXPECT_EQ(decodeTrafficCounters(json::parse(json::dump(encodeTrafficCounters(reply)))), reply);
    EXPECT_EQ(decodeTrafficCounters(encodeTrafficCounters(TrafficCountersReply{})), TrafficCountersReply{});
    // Unavailable needs no list; what is listed when it is does not matter.
    EXPECT_FALSE(decodeTrafficCounters(Json{{"available", false}, {"processes", 3}}).available);
}

TEST(FilterProtocols, TrafficCountersOfTheWrongTypeAreRefused) {
    const Json good = encodeTrafficCounters(
        {true, {{.pid = 3, .startTime = 4, .name = "n", .executablePath = "/p", .bytesIn = 5, .bytesOut = 6, .exited = false}}});
    ASSERT_NO_THROW(decodeTrafficCounters(good));
    // Fields by position: pid, startTime, name, executablePath, bytesIn, bytesOut, exited.
    const std::vector<std::pair<std::size_t, Json>> bad = {
        {0, 0},     {0, -1},  {0, 2147483648LL}, {0, 3.5}, {0, "3"}, {1, -1}, {1, 1.5}, {2, 7}, {2, nullptr},
        {2, std::string("a\0b", 3)}, {3, false}, {4, -1}, {4, 1e30}, {5, true}, {6, 1},
    };
    for (const auto& [field, value] : bad) {
        Json changed = good;
        changed["processes"][0][field] = value;
        EXPECT_THROW(decodeTrafficCounters(changed), json::DecodeError) << field << " = " << value.dump();
    }
    for (const Json& process : {Json::array({3, 4, "n", "/p", 5, 6}), Json::array({3, 4, "n", "/p", 5, 6, false, 1}),
                                Json{{"pid", 3}}}) {
        Json changed = good;
        changed["processes"][0] = process;
        EXPECT_THROW(decodeTrafficCounters(changed), json::DecodeError) << process.dump();
    }
    for (const Json& whole : {Json::array(), Json{{"available", 1}}, Json{{"available", true}},
                              Json{{"available", true}, {"processes", Json::object()}},
                              Json{{"available", true}, {"processes", Json::array({1})}}}) {
        EXPECT_THROW(decodeTrafficCounters(whole), json::DecodeError) << whole.dump();
    }
}

TEST(FilterProtocols, ServiceSideTakesOnlyItsCallsWithReplies) {
    RecordingService service;
    std::vector<Json> replies;
    const Replier reply = [&](Json r) { replies.push_back(r); };

    dispatchToService(service, kUpdatePolicy, encodePolicy(samplePolicy()), reply);
    dispatchToService(service, kPing, nullptr, reply);
    dispatchToService(service, kTrafficCounters, nullptr, reply);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], true);
    EXPECT_EQ(replies[1], "pong");
    EXPECT_EQ(decodeTrafficCounters(replies[2]).processes.at(0).pid, 7);
    ASSERT_EQ(service.policies.size(), 1u);

    EXPECT_THROW(dispatchToService(service, kPing, nullptr, nullptr), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kTrafficCounters, nullptr, nullptr), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kTrafficCounters, Json::array(), reply), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kDidBlockApp, Json::object(), reply), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, "removeAllRules", nullptr, reply), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kUpdatePolicy, nullptr, reply), json::DecodeError);
    EXPECT_EQ(service.policies.size(), 1u);
}

TEST(FilterProtocols, ClientSideTakesOnlyOneWayReports) {
    RecordingClient client;
    dispatchToClient(client, kDidBlockApp, encodeDidBlockApp("/usr/bin/wget", "wget"), false);
    dispatchToClient(client, kDidHitDataLimit, nullptr, false);
    EXPECT_EQ(client.blocked, (std::vector<std::pair<std::string, std::string>>{{"/usr/bin/wget", "wget"}}));
    EXPECT_EQ(client.limits, 1);

    EXPECT_THROW(dispatchToClient(client, kDidHitDataLimit, nullptr, true), json::DecodeError);
    EXPECT_THROW(dispatchToClient(client, kUpdatePolicy, encodePolicy(samplePolicy()), false), json::DecodeError);
    EXPECT_THROW(dispatchToClient(client, kDidBlockApp, encodeDidBlockApp("", "x"), false), json::DecodeError);
    EXPECT_THROW(dispatchToClient(client, kDidBlockApp, Json{{"executablePath", "/x"}}, false), json::DecodeError);
    EXPECT_EQ(client.blocked.size(), 1u);
}

}  // namespace
}  // namespace quorvel::protocol
