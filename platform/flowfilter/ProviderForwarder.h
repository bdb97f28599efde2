#pragma once

#include <functional>

#include "platform/flowfilter/FlowFilter.h"

namespace quorvel::flowfilter {

/// A provider that hands every call on to another one, bound later: the driver and the provider
/// need each other at construction, so the driver is given this and the provider bound to it once
/// it exists.
class ProviderForwarder : public FlowFilterProvider {
public:
    void bind(FlowFilterProvider* provider) { provider_ = provider; }
    void startFilter(ErrorCompletion done) override { provider_->startFilter(std::move(done)); }
    void stopFilter(int reason, std::function<void()> done) override { provider_->stopFilter(reason, std::move(done)); }
    NewFlowVerdict handleNewFlow(const NewFlow& flow) override {
        return provider_->handleNewFlow(flow);
    }
    DataVerdict handleInboundData(FlowId id, std::int64_t offset, std::int64_t count,
                                              std::span<const std::uint8_t> peek) override {
        return provider_->handleInboundData(id, offset, count, peek);
    }
    DataVerdict handleOutboundData(FlowId id, std::int64_t offset, std::int64_t count,
                                               std::span<const std::uint8_t> peek) override {
        return provider_->handleOutboundData(id, offset, count, peek);
    }
    DataVerdict handleInboundDataComplete(FlowId id) override {
        return provider_->handleInboundDataComplete(id);
    }
    DataVerdict handleOutboundDataComplete(FlowId id) override {
        return provider_->handleOutboundDataComplete(id);
    }
    void handleDataLimitReached() override { provider_->handleDataLimitReached(); }

private:
    FlowFilterProvider* provider_ = nullptr;
};

}  // namespace quorvel::flowfilter
