#include "shared/FilterProtocols.h"

#include "shared/StrictJson.h"

namespace quorvel::protocol {

namespace {

std::string plainString(const Json& value, std::string_view what) {
    std::string text = json::asString(value, what);
    // Strings are compared with C paths on the other side; an embedded NUL would cut them short.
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
    json::asObject(args, "updatePolicy arguments");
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

Json encodeDidBlockApp(const std::string& executablePath, const std::string& processName) {
    return Json{{"executablePath", executablePath}, {"processName", processName}};
}

void dispatchToService(QuorvelFilterXPCProtocol& service, std::string_view call, const Json& args, Replier reply) {
    if (call != kUpdatePolicy && call != kPing) refuse("unknown call");
    if (!reply) refuse("call without a reply id");
    if (call == kUpdatePolicy) {
        FilterPolicy policy = decodePolicy(argumentsObject(args, call));
        service.updatePolicy(policy, [reply = std::move(reply)](bool ok) { reply(ok); });
    } else {
        argumentsObject(args, call);
        service.ping([reply = std::move(reply)](std::string text) { reply(std::move(text)); });
    }
}

void dispatchToClient(QuorvelFilterClientXPCProtocol& client, std::string_view call, const Json& args,
                      bool expectsReply) {
    if (call != kDidBlockApp && call != kDidHitDataLimit) refuse("unknown call");
    if (expectsReply) refuse("one-way call with a reply id");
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
