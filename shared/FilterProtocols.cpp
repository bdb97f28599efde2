/*
 * Translates between the filter protocol's typed calls and their JSON arguments and results.
 * Incoming calls enter through dispatchToService or dispatchToClient, which check the call's name
 * and whether a reply is expected, decode the arguments and only then call the handler, so a
 * DecodeError leaves the handler uncalled. Service results return through the Replier, with
 * traffic counters encoded on the way. Each encoder and its decoder share key names and, for
 * process lines, a field order, so they must change together.
 */
#include "shared/FilterProtocols.h"

#include <algorithm>
#include <charconv>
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
    // A reference into value, so the array itself is not copied; only its strings are.
    const Json& array = json::asArray(value, what);
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const Json& item : array) out.push_back(plainString(item, what));
    return out;
}

const Json& argumentsObject(const Json& args, std::string_view call) {
    // Null stands for a call sent without arguments and is passed through for the caller to judge.
    // The reference returned is to args itself, so it lives only as long as the caller's object.
    if (args.is_null()) return args;
    return json::asObject(args, call);
}

[[noreturn]] void refuse(std::string_view what) { throw json::DecodeError(std::string(what)); }

// The name of a call nobody knows, fit for a log line: printable ASCII, not too long.
std::string unknownCall(std::string_view call) {
    constexpr std::size_t kShown = 64;
    std::string shown;
    // Bytes outside printable ASCII, line breaks among them, become question marks, so a peer
    // can't break up the log line. A name of 70 characters shows its first 64 and then three dots.
    for (char c : call.substr(0, kShown)) shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return "unknown call \"" + shown + (call.size() > kShown ? "...\"" : "\"");
}

FilterPolicy readPolicy(const Json& args) {
    json::asObject(args, "arguments");
    FilterPolicy policy;
    // The keys match those of encodePolicy. Every field is asked for, so a policy is never filled
    // in from the defaults of FilterPolicy.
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
        // Puts the call's name in front, since the inner text names only the field.
        throw json::DecodeError(std::string(kUpdatePolicy) + ": " + e.what());
    }
}

Json encodeTrafficCountersRequest(const TrafficCountersRequest& request) {
    return Json{{"table", request.table}, {"known", request.known}};
}

TrafficCountersRequest decodeTrafficCountersRequest(const Json& args) {
    // A request without arguments counts as table 0 and known 0 if those are the struct's
    // defaults; no key is looked up.
    if (args.is_null()) return {};
    json::asObject(args, "trafficCounters arguments");
    TrafficCountersRequest request;
    request.table = static_cast<std::uint64_t>(json::required(args, "table", json::asCount));
    request.known = static_cast<std::uint64_t>(json::required(args, "known", json::asCount));
    return request;
}

namespace {

// Both the reader's loop and its range checks rest on this count and on the order
// encodeTrafficCounters writes: pid, start time, name, executable path, bytes in, bytes out,
// exited.
constexpr std::size_t kProcessFields = 7;

void appendNumber(std::string& text, std::uint64_t value, char after) {
    // The largest 64-bit value has 20 digits, so to_chars can't run out of room and its error
    // needs no test.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
    text.push_back(after);
}

// The process lines of a reply, read strictly: seven plain decimal fields, then the peers, each
// line ended by a line feed.
std::vector<ProcessTrafficCounters> readProcessLines(std::string_view text) {
    std::vector<ProcessTrafficCounters> processes;
    // Each process takes one line, so the line feeds give the exact number for well-formed text.
    processes.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    const char* at = text.data();
    const char* const end = at + text.size();
    constexpr auto kNumberMax = std::numeric_limits<std::uint32_t>::max();
    while (at != end) {
        // Needs no initial values: a line feed before the seventh number is refused, so all seven
        // are set when the inner loop ends.
        std::uint64_t field[kProcessFields];
        std::vector<std::uint32_t> peers;
        // The line "812 5000 0 1 300 40 0 7 9" gives pid 812, start time 5000, name 0, path 1, 300
        // bytes in, 40 out, not exited, and peers 7 and 9.
        for (std::size_t i = 0;; ++i) {
            std::uint64_t value = 0;
            const auto [next, error] = std::from_chars(at, end, value);
            // from_chars takes no sign or leading space for an unsigned value, so "-1", a doubled
            // space and a space before the line feed all fail, as does a number over 64 bits.
            // Reaching the end means the last line feed is missing; testing that first also keeps
            // *next from reading past the text.
            if (error != std::errc{} || next == at || next == end || (*next != ' ' && *next != '\n') ||
                (*next == '\n' && i + 1 < kProcessFields))
                refuse("processes: expected lines of seven numbers and the peers");
            if (i < kProcessFields) {
                field[i] = value;
            } else if (value > kNumberMax) {
                refuse("peer: out of range");
            } else {
                peers.push_back(static_cast<std::uint32_t>(value));
            }
            // Steps over the separator, which is known to exist because next is not the end.
            at = next + 1;
            if (*next == '\n') break;
        }
        constexpr auto kCountMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The range checks come before the narrowing casts below, which would otherwise turn a pid
        // of 4294967297 into 1.
        if (field[0] == 0 || field[0] > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            refuse("pid: out of range");
        // The byte counts are stored signed, so anything above the int64 maximum would turn
        // negative. The start time is held to the same limit.
        if (field[1] > kCountMax || field[4] > kCountMax || field[5] > kCountMax) refuse("count: out of range");
        if (field[2] > kNumberMax || field[3] > kNumberMax) refuse("string number: out of range");
        if (field[6] > 1) refuse("exited: expected 0 or 1");
        processes.push_back(ProcessTrafficCounters{.pid = static_cast<std::int32_t>(field[0]),
                                                   .startTime = field[1],
                                                   .name = static_cast<std::uint32_t>(field[2]),
                                                   .executablePath = static_cast<std::uint32_t>(field[3]),
                                                   .bytesIn = static_cast<std::int64_t>(field[4]),
                                                   .bytesOut = static_cast<std::int64_t>(field[5]),
                                                   .exited = field[6] == 1,
                                                   .peers = std::move(peers)});
    }
    return processes;
}

}  // namespace

Json encodeTrafficCounters(const TrafficCountersReply& reply) {
    // An unavailable reply carries this key alone, and decodeTrafficCounters stops after reading
    // it.
    if (!reply.available) return Json{{"available", false}};
    std::string lines;
    lines.reserve(reply.processes.size() * 64);
    for (const auto& p : reply.processes) {
        appendNumber(lines, static_cast<std::uint64_t>(std::max(p.pid, 0)), ' ');
        appendNumber(lines, p.startTime, ' ');
        appendNumber(lines, p.name, ' ');
        appendNumber(lines, p.executablePath, ' ');
        // Negative counts are written as 0. Cast directly, -1 would become 18446744073709551615,
        // which the reader refuses as out of range.
        appendNumber(lines, static_cast<std::uint64_t>(std::max<std::int64_t>(p.bytesIn, 0)), ' ');
        appendNumber(lines, static_cast<std::uint64_t>(std::max<std::int64_t>(p.bytesOut, 0)), ' ');
        // The line feed follows the last number, be it the exited flag or the last peer, so no
        // space is left before it for the reader to reject.
        appendNumber(lines, p.exited ? 1 : 0, p.peers.empty() ? '\n' : ' ');
        for (std::size_t i = 0; i < p.peers.size(); ++i) appendNumber(lines, p.peers[i], i + 1 < p.peers.size() ? ' ' : '\n');
    }
    return Json{{"available", true},
                {"table", reply.table},
                {"first", reply.first},
                {"strings", reply.strings},
                {"processes", std::move(lines)}};
}

TrafficCountersReply decodeTrafficCounters(const Json& result) {
    json::asObject(result, "trafficCounters reply");
    TrafficCountersReply reply;
    reply.available = json::required(result, "available", json::asBool);
    if (!reply.available) return reply;
    reply.table = static_cast<std::uint64_t>(json::required(result, "table", json::asCount));
    reply.first = static_cast<std::uint64_t>(json::required(result, "first", json::asCount));
    reply.strings = json::required(result, "strings", stringList);
    const Json& lines = json::require(result, "processes");
    // Checked before get_ref, which would throw the JSON library's own type error instead of a
    // DecodeError. Reading by reference also spares a copy of the text.
    if (!lines.is_string()) refuse("processes: expected a text");
    reply.processes = readProcessLines(lines.get_ref<const std::string&>());
    return reply;
}

Json encodeDidBlockApp(const std::string& executablePath, const std::string& processName) {
    // Each inner pair starts with a string, which makes the library build an object and not an
    // array.
    return Json{{"executablePath", executablePath}, {"processName", processName}};
}

void dispatchToService(QuorvelFilterXPCProtocol& service, std::string_view call, const Json& args, Replier reply) {
    // Comes first, so the messages below quote only names known to the protocol; an unknown one
    // passes through unknownCall.
    if (call != kUpdatePolicy && call != kPing && call != kTrafficCounters) refuse(unknownCall(call));
    // All three service calls answer, so a missing reply is refused before any arguments are
    // decoded.
    if (!reply) refuse(std::string(call) + ": call without a reply id");
    if (call == kUpdatePolicy) {
        FilterPolicy policy = decodePolicy(argumentsObject(args, call));
        // The replier moves into the callback and so lives as long as the service keeps that
        // callback, which lets the answer come after this function has returned.
        service.updatePolicy(policy, [reply = std::move(reply)](bool ok) { reply(ok); });
    } else if (call == kTrafficCounters) {
        const TrafficCountersRequest request = decodeTrafficCountersRequest(argumentsObject(args, call));
        service.trafficCounters(request, [reply = std::move(reply)](const TrafficCountersReply& result) {
            reply(encodeTrafficCounters(result));
        });
    } else {
        // A ping uses no arguments, but any that were sent still go through the object check.
        argumentsObject(args, call);
        service.ping([reply = std::move(reply)](std::string text) { reply(std::move(text)); });
    }
}

void dispatchToClient(QuorvelFilterClientXPCProtocol& client, std::string_view call, const Json& args,
                      bool expectsReply) {
    if (call != kDidBlockApp && call != kDidHitDataLimit) refuse(unknownCall(call));
    // The reverse of dispatchToService: client calls send nothing back, so a peer waiting for an
    // answer would wait in vain.
    if (expectsReply) refuse(std::string(call) + ": one-way call with a reply id");
    if (call == kDidBlockApp) {
        const Json& object = argumentsObject(args, call);
        const std::string path = json::required(object, "executablePath", plainString);
        const std::string name = json::required(object, "processName", plainString);
        // An empty path is refused, while an empty process name is passed on.
        if (path.empty()) refuse("executablePath: empty");
        client.didBlockApp(path, name);
    } else {
        argumentsObject(args, call);
        client.didHitDataLimit();
    }
}

}  // namespace quorvel::protocol
