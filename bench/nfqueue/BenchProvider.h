/*
 * Stands in for the daemon's decision logic behind the NFQUEUE driver, so that benchmarks measure
 * lookups and data handling. A new flow is resolved to an executable and timed; if one is found,
 * the flow is entered in a table and its data is then reported here by offset. Each report moves
 * the flow's end offset, charges the quota if there is one, and yields either a wider pass window
 * or a drop. The host must be set before the filter starts, and one mutex covers the table, quota
 * and timings.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/ProcessResolver.h"

namespace quorvel::nfqueue::bench {

/// Allows every resolved executable with data filtering, as the daemon does, and counts bytes
/// against an optional quota by stream end offsets; times each resolver step.
class BenchProvider final : public flowfilter::FlowFilterProvider {
public:
    // The resolver is held by reference and must outlive the provider. A negative quota means no
    // byte limit.
    BenchProvider(ProcessResolver& resolver, std::uint64_t passWindow, std::int64_t quota = -1)
        : resolver_(resolver), passWindow_(passWindow), remaining_(quota) {}
    /// Resolves as the daemon does (the sender's record first), timing only the whole lookup.
    void resolveAsTheDaemon() { whole_ = true; }
    void setHost(flowfilter::FlowFilterHost& host) { host_ = &host; }

    struct Timings {
        // verdictUs gets an entry for each new flow, dropped ones included. The other three are
        // filled only when the steps are timed one by one.
        std::vector<double> inodeUs, ownerUs, exeUs, verdictUs;
    };
    Timings timings() {
        // Returns a copy made under the lock, so the caller can read it while flows are still
        // arriving.
        std::lock_guard lock(mutex_);
        return timings_;
    }
    std::uint64_t dataCalls() {
        std::lock_guard lock(mutex_);
        return dataCalls_;
    }

    void startFilter(flowfilter::ErrorCompletion done) override { host_->applySettings({}, std::move(done)); }
    void stopFilter(int, std::function<void()> done) override { done(); }

    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override {
        using Clock = std::chrono::steady_clock;
        const auto us = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::micro>(b - a).count();
        };
        // The lookups run before the mutex is taken, so a slow /proc scan does not hold up data
        // calls, and waiting for the lock is not counted as lookup time.
        const auto t0 = Clock::now();
        if (whole_) {
            const auto paths = resolver_.executables(flow.origin);
            const auto t1 = Clock::now();
            std::lock_guard lock(mutex_);
            timings_.verdictUs.push_back(us(t0, t1));
            if (paths.empty()) return {flowfilter::NewFlowVerdict::Kind::drop};
            flows_[flow.id] = {0, 0};
            return {flowfilter::NewFlowVerdict::Kind::filterData, true, 1, true, 1};
        }
        const auto inode = resolver_.socketInode(flow.origin);
        const auto t1 = Clock::now();
        // When a step finds nothing, the later ones are skipped but still record their near-zero
        // times, which keeps the vectors equally long and pulls their medians down.
        const auto pid = inode ? resolver_.owningProcess(*inode, flow.origin.uid) : std::nullopt;
        const auto t2 = Clock::now();
        const auto path = pid ? resolver_.processExecutable(*pid) : std::nullopt;
        const auto t3 = Clock::now();
        std::lock_guard lock(mutex_);
        timings_.inodeUs.push_back(us(t0, t1));
        timings_.ownerUs.push_back(us(t1, t2));
        timings_.exeUs.push_back(us(t2, t3));
        timings_.verdictUs.push_back(us(t0, t3));
        if (!path) return {flowfilter::NewFlowVerdict::Kind::drop};
        // Entered before the verdict is returned, so the flow's first data report finds it. Both
        // directions start at offset 0.
        flows_[flow.id] = {0, 0};
        return {flowfilter::NewFlowVerdict::Kind::filterData, true, 1, true, 1};
    }
    flowfilter::DataVerdict handleInboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                              std::span<const std::uint8_t>) override {
        return data(id, offset, count, true);
    }
    flowfilter::DataVerdict handleOutboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                               std::span<const std::uint8_t>) override {
        return data(id, offset, count, false);
    }
    flowfilter::DataVerdict handleInboundDataComplete(flowfilter::FlowId) override { return {}; }
    /// The kernel counted the limit used up: every flow is cut, as the daemon's lockdown does.
    void handleDataLimitReached() override {
        // The ids are copied and the table emptied under the lock, but the host is called after
        // its release: the mutex is not recursive, so a call back into this provider would
        // otherwise deadlock.
        std::vector<flowfilter::FlowId> cut;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, ends] : flows_) cut.push_back(id);
            flows_.clear();
        }
        for (const auto id : cut) host_->updateFlow(id, {flowfilter::DataVerdict::Kind::drop}, flowfilter::TrafficDirection::any);
    }
    flowfilter::DataVerdict handleOutboundDataComplete(flowfilter::FlowId id) override {
        std::lock_guard lock(mutex_);
        flows_.erase(id);
        return {};
    }

private:
    flowfilter::DataVerdict data(flowfilter::FlowId id, std::int64_t offset, std::int64_t count, bool inbound) {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so reports for flows no longer in the table are included.
        ++dataCalls_;
        const auto found = flows_.find(id);
        if (found == flows_.end()) return {};
        // Refers into the map entry, first for inbound and second for outbound, so it must not be
        // used once the flow is erased.
        std::int64_t& lastEnd = inbound ? found->second.first : found->second.second;
        const std::int64_t end = offset + count;
        // Only bytes past the furthest end seen are charged. With lastEnd at 1000, a report at
        // offset 800 of 500 bytes ends at 1300 and costs 300, so an overlap is not paid twice.
        if (remaining_ >= 0 && end > lastEnd) {
            remaining_ -= end - lastEnd;
            lastEnd = end;
            if (remaining_ <= 0) {
                flows_.erase(found);
                return {flowfilter::DataVerdict::Kind::drop};
            }
        }
        // Keeps the end from moving back when an earlier range is reported again; without a quota
        // this is the only update.
        lastEnd = std::max(lastEnd, end);
        // Passes the reported bytes plus the window: 1,500 bytes with a 524,288-byte window give
        // 525,788.
        return {flowfilter::DataVerdict::Kind::passPeek, static_cast<std::uint64_t>(count) + passWindow_, 1};
    }

    ProcessResolver& resolver_;
    const std::uint64_t passWindow_;
    flowfilter::FlowFilterHost* host_ = nullptr;
    std::mutex mutex_;
    std::int64_t remaining_;
    std::map<flowfilter::FlowId, std::pair<std::int64_t, std::int64_t>> flows_;
    Timings timings_;
    std::uint64_t dataCalls_ = 0;
    // Read without the lock in handleNewFlow, so it has to be set before the filter starts, as
    // DaemonFilter does.
    bool whole_ = false;
};

}  // namespace quorvel::nfqueue::bench
