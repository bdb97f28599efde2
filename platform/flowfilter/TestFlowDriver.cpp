/*
 * Stands in for a real driver and a real resolver with in-memory state. The driver logs settings
 * and flow updates for later inspection and numbers its synthetic flows from one counter; the
 * resolver looks up the key such a flow carries. Each class guards its state with its own mutex,
 * and the getters return copies, so a caller can examine them while other threads keep recording.
 */
#include "platform/flowfilter/TestFlowDriver.h"

namespace quorvel::flowfilter {

void TestFlowDriver::applySettings(const FilterSettings& settings, ErrorCompletion done) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        applied_.push_back(settings);
        error = settingsError_;
    }
    // Runs after the lock is gone, so the completion may call back into this driver; the mutex is
    // not recursive.
    if (done) done(error);
}

void TestFlowDriver::updateFlow(FlowId id, const DataVerdict& verdict, TrafficDirection direction) {
    std::lock_guard lock(mutex_);
    updates_.push_back(FlowUpdate{id, verdict, direction});
}

void TestFlowDriver::failSettings(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    settingsError_ = std::move(error);
}

std::vector<FilterSettings> TestFlowDriver::appliedSettings() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

std::vector<TestFlowDriver::FlowUpdate> TestFlowDriver::flowUpdates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

void TestFlowDriver::clearFlowUpdates() {
    std::lock_guard lock(mutex_);
    updates_.clear();
}

NewFlow TestFlowDriver::socketFlow(std::uint64_t sourceKey, std::string host, std::string port) {
    NewFlow flow;
    {
        std::lock_guard lock(mutex_);
        flow.id = nextId_++;
    }
    flow.kind = FlowKind::socket;
    flow.origin.testKey = sourceKey;
    // Copied here because the next statement moves `host` away.
    flow.origin.remoteAddress = host;
    flow.remoteEndpoint = HostEndpoint{std::move(host), std::move(port)};
    return flow;
}

NewFlow TestFlowDriver::otherFlow(std::uint64_t sourceKey) {
    NewFlow flow;
    {
        std::lock_guard lock(mutex_);
        flow.id = nextId_++;
    }
    flow.kind = FlowKind::other;
    flow.origin.testKey = sourceKey;
    return flow;
}

void ScriptedSourceResolver::set(std::uint64_t key, std::optional<std::string> path, bool verified) {
    std::lock_guard lock(mutex_);
    // A null path stores an entry without an executable, which `executable` answers just as it
    // does an unknown key.
    paths_[key] = path ? std::optional<SourceExecutable>(SourceExecutable{std::move(*path), verified}) : std::nullopt;
}

std::optional<SourceExecutable> ScriptedSourceResolver::executable(const FlowOrigin& origin) {
    std::lock_guard lock(mutex_);
    // Counted before the search, so misses count too.
    ++lookups_;
    auto it = paths_.find(origin.testKey);
    return it == paths_.end() ? std::nullopt : it->second;
}

int ScriptedSourceResolver::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

}  // namespace quorvel::flowfilter
