/*
 * Checks the messages exchanged between the filter service and its client, from encoding through
 * JSON text to decoding and dispatch. Sample values go out through the encoders and must come back
 * equal; then single fields are spoiled or removed, and the decoder must refuse the whole message
 * with DecodeError. The dispatch tests feed call names and arguments to recording objects, which
 * show what reached the receiver and what was answered. Each direction accepts its own calls and
 * refuses those of the other.
 */
#include <gtest/gtest.h>

#include "shared/FilterIdentifiers.h"
#include "shared/FilterProtocols.h"
#include "shared/StrictJson.h"

namespace quorvel::protocol {
namespace {

// Values chosen to strain the encoding: a path with a space, a comma and a bar, an empty list, and
// the largest signed 64-bit quota. A format that joined paths with separators, or passed the quota
// through a double, would not give this policy back.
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
    // The names are built from one another: the service name is team, dot, bundle identifier, and
    // the socket path is folder, slash, service name. Changing one constant without the ones
    // derived from it fails here.
    EXPECT_EQ(kQuorvelXPCMachServiceName, std::string(kQuorvelTeamID) + "." + std::string(kQuorvelExtensionBundleID));
    EXPECT_EQ(kQuorvelSocketPath, std::string(kQuorvelSocketFolder) + "/" + std::string(kQuorvelXPCMachServiceName));
}

TEST(FilterProtocols, PolicySurvivesTheWire) {
    const FilterPolicy p = samplePolicy();
    const Json decoded = json::parse(json::dump(encodePolicy(p)));
    EXPECT_EQ(decodePolicy(decoded), p);

    // An unknown key is ignored, so a sender may add fields without being refused by this decoder.
    Json extra = encodePolicy(p);
    extra["futureKey"] = {1, 2};
    EXPECT_EQ(decodePolicy(extra), p);
}

TEST(FilterProtocols, PolicyWithAnyWrongTypeIsRefusedWhole) {
    const Json good = encodePolicy(samplePolicy());
    // One wrong value per row. The less obvious ones are 1 for a boolean, a wrong element inside
    // an otherwise good list, a path with an embedded NUL (the explicit length 4 keeps the bytes
    // after it), and 9223372036854775808, one more than a signed 64-bit integer holds.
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
    // Each row is used twice on fresh copies of the good message: once with the wrong value and
    // once with the key gone. As nothing else differs, the exception must come from that key.
    for (const auto& [key, value] : cases) {
        Json bad = good;
        bad[key] = value;
        EXPECT_THROW(decodePolicy(bad), json::DecodeError) << key << " = " << value.dump();
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(decodePolicy(missing), json::DecodeError) << key << " missing";
    }
    EXPECT_THROW(decodePolicy(Json::array()), json::DecodeError);
    // A quota below zero is valid and is passed on unchanged, not clamped to zero.
    Json negative = good;
    negative["remainingQuotaBytes"] = -5;
    EXPECT_EQ(decodePolicy(negative).remainingQuotaBytes, -5);
}

// Keeps what the dispatcher hands over and answers before returning, so a test can look at the
// replies right after dispatchToService. The counters it returns are fixed and do not depend on
// the request.
struct RecordingService : QuorvelFilterXPCProtocol {
    std::vector<FilterPolicy> policies;
    void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) override {
        policies.push_back(policy);
        reply(true);
    }
    void ping(std::function<void(std::string)> reply) override { reply("pong"); }
    std::vector<TrafficCountersRequest> requests;
    void trafficCounters(const TrafficCountersRequest& request, std::function<void(TrafficCountersReply)> reply) override {
        requests.push_back(request);
        reply({.available = true,
               .table = 3,
               .first = 0,
               .strings = {"n", "/p"},
               .processes = {{.pid = 7, .startTime = 9, .name = 0, .executablePath = 1, .bytesIn = 1, .bytesOut = 2,
                              .exited = false, .peers = {}}}});
    }
};

// Counterpart for the reports: blocked apps are kept as path and name, in order of arrival, and
// limit hits are only counted.
struct RecordingClient : QuorvelFilterClientXPCProtocol {
    std::vector<std::pair<std::string, std::string>> blocked;
    int limits = 0;
    void didBlockApp(const std::string& path, const std::string& name) override { blocked.emplace_back(path, name); }
    void didHitDataLimit() override { ++limits; }
};

// Two processes at the edges of the ranges: one nearly all zeros but with peers, one with the
// largest pid and byte count but without peers. The numbers 5, 6 and 4294967295 go beyond the four
// strings sent, so decoding must not look them up or refuse them. The strings hold a comma, spaces
// and a line break to show that they are kept apart from the line format of the processes.
TrafficCountersReply sampleCounters() {
    return {.available = true,
            .table = 12,
            .first = 4,
            .strings = {"", "a,b", "/opt/x y/z", "two\nlines"},
            .processes = {{.pid = 1, .startTime = 0, .name = 0, .executablePath = 0, .bytesIn = 0, .bytesOut = 0,
                           .exited = false, .peers = {6, 4294967295u}},
                          {.pid = 2147483647,
                           .startTime = 18446744073709551ull / 2,
                           .name = 5,
                           .executablePath = 4294967295u,
                           .bytesIn = 9223372036854775807LL,
                           .bytesOut = 5,
                           .exited = true,
                           .peers = {}}}};
}

TEST(FilterProtocols, TrafficCountersSurviveTheWire) {
    // Goes through text and not just through the Json value, so number formatting and string
    // escaping are covered as well.
    EXPECT_EQ(decodeTrafficCounters(json::parse(json::dump(encodeTrafficCounters(sampleCounters())))), sampleCounters());
    TrafficCountersReply empty;
    empty.available = true;
    EXPECT_EQ(decodeTrafficCounters(encodeTrafficCounters(empty)), empty);
    EXPECT_EQ(decodeTrafficCounters(encodeTrafficCounters(TrafficCountersReply{})), TrafficCountersReply{});
    // Unavailable needs nothing else; what else is there does not matter.
    EXPECT_FALSE(decodeTrafficCounters(Json{{"available", false}, {"processes", 3}}).available);

    const TrafficCountersRequest request{.table = 12, .known = 77};
    EXPECT_EQ(decodeTrafficCountersRequest(encodeTrafficCountersRequest(request)), request);
    // A null argument is a valid request and means the default one. An object, by contrast, must
    // carry both numbers, so a table without known is refused below.
    EXPECT_EQ(decodeTrafficCountersRequest(nullptr), TrafficCountersRequest{});
    for (const Json& bad : {Json{{"table", 1}}, Json{{"table", -1}, {"known", 0}}, Json{{"table", 1}, {"known", "2"}}}) {
        EXPECT_THROW(decodeTrafficCountersRequest(bad), json::DecodeError) << bad.dump();
    }
}

TEST(FilterProtocols, TrafficCountersOfTheWrongShapeAreRefused) {
    const Json good = encodeTrafficCounters(sampleCounters());
    // Proves that the unchanged message decodes; without this the refusals below could have a
    // cause other than the field being changed.
    ASSERT_NO_THROW(decodeTrafficCounters(good));
    // Processes travel as one string, a line for each, with single spaces between the fields and a
    // line feed at the end. In the first line seven fields are followed by the peers 6 and
    // 4294967295; the second stops after exited, having no peers. Its start time is
    // 18446744073709551 / 2, rounded down to 9223372036854775.
    EXPECT_EQ(good["processes"],
              "1 0 0 0 0 0 0 6 4294967295\n2147483647 9223372036854775 5 4294967295 9223372036854775807 5 1\n");
    // Fields by position: pid, startTime, name, executablePath, bytesIn, bytesOut, exited, then peers.
    for (const char* lines : {"0 1 0 0 0 0 0\n", "2147483648 1 0 0 0 0 0\n", "-1 1 0 0 0 0 0\n", "+1 1 0 0 0 0 0\n",
                              "1 9223372036854775808 0 0 0 0 0\n", "1 1 4294967296 0 0 0 0\n",
                              "1 1 0 0 9223372036854775808 0 0\n", "1 1 0 0 0 0 2\n", "1 1 0 0 0 0\n",
                              "1 1 0 0 0 0 0 4294967296\n", "1 1 0 0 0 0 0 5 \n", "1 1 0 0 0 0 0",
                              "1  1 0 0 0 0 0\n", "1 1 0 0 0 0 0 \n",
                              "1 1 0 0 0.5 0 0\n", "1 1 0 0 0 0 0\n\n", " 1 1 0 0 0 0 0\n", "1 1 0 0 0 0 0\r\n"}) {
        // The rows go one step past each limit: pid 0 and 2147483648, start time and bytes
        // 9223372036854775808, name and peer 4294967296, exited 2. The others break the layout,
        // with a sign, a fraction, a missing field, a doubled or stray space, a blank line, a
        // carriage return or no final line feed.
        Json changed = good;
        changed["processes"] = lines;
        EXPECT_THROW(decodeTrafficCounters(changed), json::DecodeError) << lines;
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"processes", Json::array()}, {"processes", nullptr}, {"strings", Json::array({1})},
             {"strings", std::string("a\0b", 3)}, {"strings", Json::array({std::string("a\0b", 3)})}, {"table", -1},
             {"first", 1.5}, {"available", 1}}) {
        Json changed = good;
        changed[key] = value;
        EXPECT_THROW(decodeTrafficCounters(changed), json::DecodeError) << key << " = " << value.dump();
    }
    // These four are required because the sample says available is true; an unavailable reply may
    // leave them out.
    for (const char* key : {"table", "first", "strings", "processes"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(decodeTrafficCounters(missing), json::DecodeError) << key;
    }
    EXPECT_THROW(decodeTrafficCounters(Json::array()), json::DecodeError);
}

TEST(FilterProtocols, ServiceSideTakesOnlyItsCallsWithReplies) {
    RecordingService service;
    std::vector<Json> replies;
    // Replies are collected in call order, which the indexes below rely on.
    const Replier reply = [&](Json r) { replies.push_back(r); };

    dispatchToService(service, kUpdatePolicy, encodePolicy(samplePolicy()), reply);
    dispatchToService(service, kPing, nullptr, reply);
    dispatchToService(service, kTrafficCounters, nullptr, reply);
    // Must stop the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], true);
    EXPECT_EQ(replies[1], "pong");
    EXPECT_EQ(decodeTrafficCounters(replies[2]).processes.at(0).pid, 7);
    dispatchToService(service, kTrafficCounters, encodeTrafficCountersRequest({.table = 3, .known = 2}), reply);
    // The earlier call with a null argument arrived as the default request, and the second one
    // kept its numbers, so both went through the request decoder.
    EXPECT_EQ(service.requests, (std::vector<TrafficCountersRequest>{{}, {.table = 3, .known = 2}}));
    ASSERT_EQ(service.policies.size(), 1u);

    // Calls that produce an answer are refused when there is no replier to take it.
    EXPECT_THROW(dispatchToService(service, kPing, nullptr, nullptr), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kTrafficCounters, nullptr, nullptr), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kTrafficCounters, Json::array(), reply), json::DecodeError);
    // A call meant for the client is as unknown to the service as an invented name, even with a
    // replier at hand.
    EXPECT_THROW(dispatchToService(service, kDidBlockApp, Json::object(), reply), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, "removeAllRules", nullptr, reply), json::DecodeError);
    EXPECT_THROW(dispatchToService(service, kUpdatePolicy, nullptr, reply), json::DecodeError);
    // Still one: the refused policy was rejected during decoding and never reached the service.
    EXPECT_EQ(service.policies.size(), 1u);
}

TEST(FilterProtocols, ClientSideTakesOnlyOneWayReports) {
    RecordingClient client;
    // The last argument says whether the sender expects a reply. Reports have none, so the same
    // limit report that passes with false is refused with true below.
    dispatchToClient(client, kDidBlockApp, encodeDidBlockApp("/usr/bin/wget", "wget"), false);
    dispatchToClient(client, kDidHitDataLimit, nullptr, false);
    EXPECT_EQ(client.blocked, (std::vector<std::pair<std::string, std::string>>{{"/usr/bin/wget", "wget"}}));
    EXPECT_EQ(client.limits, 1);

    EXPECT_THROW(dispatchToClient(client, kDidHitDataLimit, nullptr, true), json::DecodeError);
    EXPECT_THROW(dispatchToClient(client, kUpdatePolicy, encodePolicy(samplePolicy()), false), json::DecodeError);
    // A report needs a path that is not empty, and the next line shows that the name may not be
    // missing either.
    EXPECT_THROW(dispatchToClient(client, kDidBlockApp, encodeDidBlockApp("", "x"), false), json::DecodeError);
    EXPECT_THROW(dispatchToClient(client, kDidBlockApp, Json{{"executablePath", "/x"}}, false), json::DecodeError);
    // The count is unchanged, so neither malformed report was passed on before its fault was
    // noticed.
    EXPECT_EQ(client.blocked.size(), 1u);
}

}  // namespace
}  // namespace quorvel::protocol
