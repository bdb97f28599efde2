/*
 * Translates between the typed filter protocols and JSON messages on a connection. The proxies
 * encode arguments, send a named call and decode its result for the caller. The export functions
 * go the other way, handing incoming calls to a local object they hold only weakly. Decoding
 * errors are thrown through to the connection, which deals with them.
 */
#include "platform/xpc/FilterProxies.h"

#include "platform/process/FreedMemory.h"
#include "shared/StrictJson.h"

namespace quorvel::xpc {

void FilterServiceProxy::updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) {
    connection_->send(
        std::string(protocol::kUpdatePolicy), protocol::encodePolicy(policy),
        [reply = std::move(reply)](const Json& result) {
            // Decoded before `reply` is tested, so a result of the wrong type still throws when
            // the caller wants no answer. The connection then runs `error_` and closes.
            const bool ok = json::asBool(result, "updatePolicy reply");
            if (reply) reply(ok);
        },
        error_);
}

void FilterServiceProxy::ping(std::function<void(std::string)> reply) {
    connection_->send(
        std::string(protocol::kPing), nullptr,
        [reply = std::move(reply)](const Json& result) {
            std::string text = json::asString(result, "ping reply");
            if (reply) reply(std::move(text));
        },
        error_);
}

void FilterServiceProxy::trafficCounters(const TrafficCountersRequest& request,
                                         std::function<void(TrafficCountersReply)> reply) {
    connection_->send(
        std::string(protocol::kTrafficCounters), protocol::encodeTrafficCountersRequest(request),
        [reply = std::move(reply)](const Json& result) {
            // Decoding finishes before the caller hears anything, so a malformed result never
            // reaches `reply` in part.
            TrafficCountersReply decoded = protocol::decodeTrafficCounters(result);
            if (reply) reply(std::move(decoded));
        },
        error_);
}

void FilterClientProxy::didBlockApp(const std::string& executablePath, const std::string& processName) {
    // Without handlers the call is one-way, so it may be dropped when the application does not
    // keep up, and nobody is told.
    connection_->send(std::string(protocol::kDidBlockApp), protocol::encodeDidBlockApp(executablePath, processName),
                      nullptr, nullptr);
}

void FilterClientProxy::didHitDataLimit() {
    connection_->send(std::string(protocol::kDidHitDataLimit), nullptr, nullptr, nullptr);
}

CallHandler exportService(std::weak_ptr<QuorvelFilterXPCProtocol> service) {
    return [service = std::move(service)](const std::string& call, const Json& args, std::function<void(Json)> reply) {
        // The shared pointer keeps the service alive until this call has been dispatched, even if
        // its last other owner lets go meanwhile.
        auto target = service.lock();
        if (!target) throw json::DecodeError("no exported object");
        protocol::dispatchToService(*target, call, args, std::move(reply));
        // A new policy lets go of the one before, however large that was, even when the new
        // one's message is small.
        if (call == protocol::kUpdatePolicy) process::returnFreedMemory();
    };
}

CallHandler exportClient(std::weak_ptr<QuorvelFilterClientXPCProtocol> client) {
    return [client = std::move(client)](const std::string& call, const Json& args, std::function<void(Json)> reply) {
        auto target = client.lock();
        if (!target) throw json::DecodeError("no exported object");
        // Only whether the peer asked for a reply is passed on, not `reply` itself, so the client
        // object cannot answer through it.
        protocol::dispatchToClient(*target, call, args, static_cast<bool>(reply));
    };
}

}  // namespace quorvel::xpc
