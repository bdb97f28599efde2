#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared/FilterPolicy.h"

/// The whole contract between the application and the filter daemon: what each side may call on
/// the other over their one connection, and how each call is written on the wire.
namespace quorvel {

/// Exported by the filter daemon, called by the application.
class QuorvelFilterXPCProtocol {
public:
    virtual ~QuorvelFilterXPCProtocol() = default;
    /// Replaces the filter's policy in one step; `reply` gets true once it is in force (before the
    /// admitted flows have been judged again).
    virtual void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) = 0;
    /// `reply` gets the filter's version line.
    virtual void ping(std::function<void(std::string)> reply) = 0;
};

/// Exported by the application, called by the filter daemon. Both calls are one-way.
class QuorvelFilterClientXPCProtocol {
public:
    virtual ~QuorvelFilterClientXPCProtocol() = default;
    /// A flow of this executable was dropped. `executablePath` is never empty; `processName` is
    /// its last component.
    virtual void didBlockApp(const std::string& executablePath, const std::string& processName) = 0;
    /// The bytes counted since the last policy reached its remaining quota.
    virtual void didHitDataLimit() = 0;
};

namespace protocol {

using Json = nlohmann::json;

inline constexpr std::string_view kUpdatePolicy = "updatePolicy";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kDidBlockApp = "didBlockApp";
inline constexpr std::string_view kDidHitDataLimit = "didHitDataLimit";

/// The arguments object of `updatePolicy`.
Json encodePolicy(const FilterPolicy& policy);
/// Reads the arguments of `updatePolicy`: every key present with its exact type, lists of
/// strings only, no string with a NUL. Throws `json::DecodeError` otherwise; unknown keys are
/// ignored.
FilterPolicy decodePolicy(const Json& args);

Json encodeDidBlockApp(const std::string& executablePath, const std::string& processName);

/// Sends the reply to a call; empty for a one-way call.
using Replier = std::function<void(Json result)>;

/// Calls the method `call` names on `service`. Throws `json::DecodeError` for an unknown call,
/// bad arguments, or a call that needs a reply arriving as one-way.
void dispatchToService(QuorvelFilterXPCProtocol& service, std::string_view call, const Json& args, Replier reply);
/// The same for the application's side. A one-way call that arrives expecting a reply is refused.
void dispatchToClient(QuorvelFilterClientXPCProtocol& client, std::string_view call, const Json& args,
                      bool expectsReply);

}  // namespace protocol
}  // namespace quorvel
