#pragma once

#include <memory>

#include "platform/xpc/Connection.h"
#include "shared/FilterProtocols.h"

namespace quorvel::xpc {

/// The filter daemon as the application calls it over `connection`. A call that cannot be
/// delivered, or whose reply has the wrong type, reaches only `error`.
class FilterServiceProxy final : public QuorvelFilterXPCProtocol {
public:
    FilterServiceProxy(std::shared_ptr<Connection> connection, ErrorHandler error)
        : connection_(std::move(connection)), error_(std::move(error)) {}
    void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) override;
    void ping(std::function<void(std::string)> reply) override;
    void trafficCounters(const TrafficCountersRequest& request,
                         std::function<void(TrafficCountersReply)> reply) override;

private:
    std::shared_ptr<Connection> connection_;
    ErrorHandler error_;
};

/// The application as the filter daemon reports to it over `connection`; failures are dropped.
class FilterClientProxy final : public QuorvelFilterClientXPCProtocol {
public:
    explicit FilterClientProxy(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    void didBlockApp(const std::string& executablePath, const std::string& processName) override;
    void didHitDataLimit() override;

private:
    std::shared_ptr<Connection> connection_;
};

/// Delivers the calls arriving on a connection to `service` while it lives; once it is gone
/// they are refused like unknown calls.
CallHandler exportService(std::weak_ptr<QuorvelFilterXPCProtocol> service);
CallHandler exportClient(std::weak_ptr<QuorvelFilterClientXPCProtocol> client);

}  // namespace quorvel::xpc
