#include "shared/FilterProtocols.h"

#include <limits>

#include "shared/StrictJson.h"

namespace quorvel::protocol {

namespace {

std::string plainString(const Json& value, std::string_view what) {
    std::string text = json::asString(value, what);
    // No path or process name on Linux holds a NUL, so a string with one names nothing real and
    // comes from a broken or hostile peer: the whole message is refused rather than the string
    // dropped or cut short where it meets a C path.
    if (text.find('\0') != std::string::npos) throw json::DecodeError(std::string(what) + ": contains NUL");
    return text;
}

std::vector<std::string> stringList(const Json& value, std::string_view what) {
    const Json& array = json::asArray(value, what);
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const Json& item : array) out.push_back(plainString(item, what));
    return out;
}

const Json& argumentsObject(const Json& args, std::string_view call) {
    if (args.is_null()) return args;
    return json::asObject(args, call);
}

void refuse(std::string_view what) { throw json::DecodeError(std::string(what)); }

// The name of a call nobody knows, fit for a log line: printable ASCII, not too long.
std::string unknownCall(std::string_view call) {
    constexpr std::size_t kShown = 64;
    std::string shown;
    for (char c : call.substr(0, kShown)) shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return "unknown call \"" + shown + (call.size() > kShown ? "...\"" : "\"");
}

FilterPolicy readPolicy(const Json& args) {
    json::asObject(args, "arguments");
    FilterPolicy policy;
    policy.enabled = json::required(args, "enabled", json::asBool);
    policy.lockdown = json::required(args, "lockdown", json::asBool);
    policy.blockLoopback = json::required(args, "blockLoopback", json::asBool);
    policy.treatLocalAsLoopback = json::required(args, "treatLocalAsLoopback", json::asBool);
    policy.allowedPaths = json::required(args, "allowedPaths", stringList);
    policy.allowedPrefixes = json::required(args, "allowedPrefixes", stringList);
    policy.alwaysAllowedPrefixes = json::required(args, "alwaysAllowedPrefixes", stringList);
    policy.loopbackWhitelistPaths = json::required(args, "loopbackWhitelistPaths", stringList);
    policy.remainingQuotaBytes = json::required(args, "remainingQuotaBytes", json::asInt);
    return policy;
}

}  // namespace

Json encodePolicy(const FilterPolicy& policy) {
    return Json{
        {"enabled", policy.enabled},
        {"lockdown", policy.lockdown},
        {"blockLoopback", policy.blockLoopback},
        {"treatLocalAsLoopback", policy.treatLocalAsLoopback},
        {"allowedPaths", policy.allowedPaths},
        {"allowedPrefixes", policy.allowedPrefixes},
        {"alwaysAllowedPrefixes", policy.alwaysAllowedPrefixes},
        {"loopbackWhitelistPaths", policy.loopbackWhitelistPaths},
        {"remainingQuotaBytes", policy.remainingQuotaBytes},
    };
}

FilterPolicy decodePolicy(const Json& args) {
    try {
        return readPolicy(args);
    } catch (const json::DecodeError& e) {
        throw json::DecodeError(std::string(kUpdatePolicy) + ": " + e.what());
    }
}

constexpr std::size_t kProcessFields = 7;

Json encodeTrafficCounters(const TrafficCountersReply& reply) {
    if (!reply.available) return Json{{"available", false}};
    Json processes = Json::array();
    processes.get_ref<Json::array_t&>().reserve(reply.processes.size());
    // A list per process, not an object: the reply comes every second with every process, and
    // reading it costs the application a fraction of what named fields would.
    for (const auto& p : reply.processes) {
        processes.push_back(Json::array({p.pid, p.startTime, p.name, p.executablePath, p.bytesIn, p.bytesOut, p.exited}));
    }
    return Json{{"available", true}, {"processes", std::move(processes)}};
}

TrafficCountersReply decodeTrafficCounters(const Json& result) {
    json::asObject(result, "trafficCounters reply");
    TrafficCountersReply reply;
    reply.available = json::required(result, "available", json::asBool);
    if (!reply.available) return reply;
    const Json& processes = json::asArray(json::require(result, "processes"), "processes");
    reply.processes.reserve(processes.size());
    for (const Json& item : processes) {
        if (!item.is_array() || item.size() != kProcessFields) refuse("process: expected a list of 7 fields");
        ProcessTrafficCounters p;
        const std::int64_t pid = json::asInt(item[0], "pid");
        if (pid <= 0 || pid > std::numeric_limits<std::int32_t>::max()) refuse("pid: out of range");
        p.pid = static_cast<std::int32_t>(pid);
        p.startTime = static_cast<std::uint64_t>(json::asCount(item[1], "startTime"));
        p.name = plainString(item[2], "name");
        p.executablePath = plainString(item[3], "executablePath");
        p.bytesIn = json::asCount(item[4], "bytesIn");
        p.bytesOut = json::asCount(item[5], "bytesOut");
        p.exited = json::asBool(item[6], "exited");
        reply.processes.push_back(std::move(p));
    }
    return reply;
}

Json encodeDidBlockApp(const std::string& executablePath, const std::string& processName) {
    return Json{{"executablePath", executablePath}, {"processName", processName}};
}

void dispatchToService(QuorvelFilterXPCProtocol& service, std::string_view call, const Json& args, Replier reply) {
    if (call != kUpdatePolicy && call != kPing && call != kTrafficCounters) refuse(unknownCall(call));
    if (!reply) refuse(std::string(call) + ": call without a reply id");
    if (call == kUpdatePolicy) {
        FilterPolicy policy = decodePolicy(argumentsObject(args, call));
        service.updatePolicy(policy, [reply = std::move(reply)](bool ok) { reply(ok); });
    } else if (call == kTrafficCounters) {
        argumentsObject(args, call);
        service.trafficCounters(
            [reply = std::move(reply)](const TrafficCountersReply& result) { reply(encodeTrafficCounters(result)); });
    } else {
        argumentsObject(args, call);
        service.ping([reply = std::move(reply)](std::string text) { reply(std::move(text)); });
    }
}

void dispatchToClient(QuorvelFilterClientXPCProtocol& client, std::string_view call, const Json& args,
                      bool expectsReply) {
    if (call != kDidBlockApp && call != kDidHitDataLimit) refuse(unknownCall(call));
    if (expectsReply) refuse(std::string(call) + ": one-way call with a reply id");
    if (call == kDidBlockApp) {
        const Json& object = argumentsObject(args, call);
        const std::string path = json::required(object, "executablePath", plainString);
        const std::string name = json::required(object, "processName", plainString);
        if (path.empty()) refuse("executablePath: empty");
        client.didBlockApp(path, name);
    } else {
        argumentsObject(args, call);
        client.didHitDataLimit();
    }
}

}  // namespace quorvel::protocol
