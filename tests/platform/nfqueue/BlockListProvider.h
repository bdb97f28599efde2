#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/flowfilter/FlowFilter.h"

namespace quorvel::nfqueue::test {

/// A pass window past which flows leave the queue once allowed, so that their later packets pass on
/// the connection's mark.
inline constexpr std::uint64_t kKernelWindow = 512 * 1024;

/// A stand-in for the daemon's verdict logic: resolves every new flow, drops the executables on
/// its block list, filters the data of the others with a fixed pass window, and cuts the tracked
/// flows of an executable when it is blocked later.
class BlockListProvider final : public flowfilter::FlowFilterProvider {
public:
    BlockListProvider(flowfilter::SourceResolver& resolver, std::uint64_t passWindow)
        : resolver_(resolver), passWindow_(passWindow) {}

    void setHost(flowfilter::FlowFilterHost& host) { host_ = &host; }
    void setBlockEverything(bool block) {
        std::lock_guard lock(mutex_);
        blockEverything_ = block;
    }

    /// Blocks `path` and drops its tracked flows, as a policy change followed by re-enforcement.
    void block(const std::string& path) {
        std::vector<flowfilter::FlowId> cut;
        {
            std::lock_guard lock(mutex_);
            blocked_.insert(path);
            for (auto it = tracked_.begin(); it != tracked_.end();) {
                if (it->second == path) {
                    cut.push_back(it->first);
                    it = tracked_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto id : cut) host_->updateFlow(id, {flowfilter::DataVerdict::Kind::drop}, flowfilter::TrafficDirection::any);
    }

    std::vector<std::string> seenPaths() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    void startFilter(flowfilter::ErrorCompletion done) override { host_->applySettings({}, std::move(done)); }
    void stopFilter(int, std::function<void()> done) override { done(); }

    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override {
        // Every process the flow is judged by must be allowed.
        std::vector<std::string> paths;
        for (auto& source : resolver_.executables(flow.origin)) paths.push_back(std::move(source.path));
        std::lock_guard lock(mutex_);
        if (paths.empty()) seen_.push_back("");
        seen_.insert(seen_.end(), paths.begin(), paths.end());
        bool blocked = blockEverything_ || paths.empty();
        for (const auto& path : paths) blocked = blocked || blocked_.count(path);
        if (blocked) return {flowfilter::NewFlowVerdict::Kind::drop};
        tracked_[flow.id] = paths.front();
        return {flowfilter::NewFlowVerdict::Kind::filterData, true, 1, true, 1};
    }
    flowfilter::DataVerdict handleInboundData(flowfilter::FlowId id, std::int64_t, std::int64_t count,
                                              std::span<const std::uint8_t>) override {
        return data(id, count);
    }
    flowfilter::DataVerdict handleOutboundData(flowfilter::FlowId id, std::int64_t, std::int64_t count,
                                               std::span<const std::uint8_t>) override {
        return data(id, count);
    }
    flowfilter::DataVerdict handleInboundDataComplete(flowfilter::FlowId) override { return {}; }
    flowfilter::DataVerdict handleOutboundDataComplete(flowfilter::FlowId id) override {
        std::lock_guard lock(mutex_);
        tracked_.erase(id);
        return {};
    }

private:
    flowfilter::DataVerdict data(flowfilter::FlowId id, std::int64_t count) {
        std::lock_guard lock(mutex_);
        const auto found = tracked_.find(id);
        if (found == tracked_.end()) return {};
        if (blocked_.count(found->second)) return {flowfilter::DataVerdict::Kind::drop};
        return {flowfilter::DataVerdict::Kind::passPeek, static_cast<std::uint64_t>(count) + passWindow_, 1};
    }

    flowfilter::SourceResolver& resolver_;
    const std::uint64_t passWindow_;
    flowfilter::FlowFilterHost* host_ = nullptr;
    std::mutex mutex_;
    bool blockEverything_ = false;
    std::set<std::string> blocked_;
    std::map<flowfilter::FlowId, std::string> tracked_;
    std::vector<std::string> seen_;
};

}  // namespace quorvel::nfqueue::test
