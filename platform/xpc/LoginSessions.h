#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/EventLoop.h"

namespace quorvel::xpc {

/// Who is at this machine: users with an active login session on a seat that is not remote, as
/// logind keeps them. Only such a user, or root, may drive the filter: another account on the
/// machine (a background job, a remote login, a user switched away) may not.
class LoginSessions {
public:
    virtual ~LoginSessions() = default;
    /// False where no logind keeps sessions; then sessions tell nobody apart.
    virtual bool available() const = 0;
    virtual bool hasActiveLocalSession(uid_t uid) const = 0;
    virtual std::vector<uid_t> activeLocalUsers() const = 0;
};

/// logind through sd-login.
class SystemLoginSessions final : public LoginSessions {
public:
    SystemLoginSessions();
    ~SystemLoginSessions() override;

    bool available() const override { return available_; }
    bool hasActiveLocalSession(uid_t uid) const override;
    std::vector<uid_t> activeLocalUsers() const override;

    /// Calls `changed` on `loop`'s thread whenever logins, sessions or seats change. The error text
    /// when logind cannot be watched.
    std::optional<std::string> watch(dispatch::EventLoop& loop, std::function<void()> changed);

private:
    bool available_ = false;
    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
};

/// The users the filter socket serves: root, and users with an active local session; every user
/// where `sessions` is not available (the caller says so in the log).
std::function<bool(uid_t)> localUserRule(std::shared_ptr<const LoginSessions> sessions);

}  // namespace quorvel::xpc
