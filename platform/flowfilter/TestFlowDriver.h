#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/flowfilter/FlowFilter.h"

namespace quorvel::flowfilter {

/// A driver with no kernel behind it, for tests and dry runs: it records what the provider asks
/// of it, answers `applySettings` as told, and makes synthetic flows for tests to hand to the
/// provider.
class TestFlowDriver final : public FlowFilterHost {
public:
    struct FlowUpdate {
        FlowId id;
        DataVerdict verdict;
        TrafficDirection direction;
    };

    void applySettings(const FilterSettings& settings, ErrorCompletion done) override;
    void updateFlow(FlowId id, const DataVerdict& verdict, TrafficDirection direction) override;

    /// The error the next `applySettings` calls complete with; none for success.
    void failSettings(std::optional<std::string> error);
    std::vector<FilterSettings> appliedSettings() const;
    std::vector<FlowUpdate> flowUpdates() const;
    void clearFlowUpdates();

    /// A socket flow with a fresh id from the process `sourceKey` names to `host`.
    NewFlow socketFlow(std::uint64_t sourceKey, std::string host = "203.0.113.7", std::string port = "443");
    /// A flow that is not a socket flow.
    NewFlow otherFlow(std::uint64_t sourceKey);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> settingsError_;
    std::vector<FilterSettings> applied_;
    std::vector<FlowUpdate> updates_;
    FlowId nextId_ = 1;
};

/// A resolver that answers from a table: the flow origin's `testKey` to an executable path,
/// verified unless told otherwise. Unknown keys have no process.
class ScriptedSourceResolver final : public SourceResolver {
public:
    void set(std::uint64_t key, std::optional<std::string> path, bool verified = true);
    std::optional<SourceExecutable> executable(const FlowOrigin& origin) override;
    int lookups() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::optional<SourceExecutable>> paths_;
    int lookups_ = 0;
};

}  // namespace quorvel::flowfilter
