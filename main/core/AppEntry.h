#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/core/OptionEnums.h"
#include "platform/dispatch/Date.h"
#include "shared/StrictJson.h"

namespace quorvel {

/// One monitored application (or group of executables that count as one), keyed by `id`.
/// Everything but the two live rates is stored in the state file.
struct AppEntry {
    /// Application identifier: a bundle path, "quorvel.group." and a group name, or an executable path.
    std::string id{};
    std::string name{};
    std::string path{};
    bool isGroup = false;
    std::optional<std::string> iconPath{};
    /// False: the application is never blocked and its checkbox is disabled.
    bool allowBlocking = true;
    bool isHidden = false;
    bool manuallyAdded = false;
    Date lastActivityDate{};
    std::optional<Date> lastBlockedAttemptDate{};
    std::int64_t sessionBytes = 0;
    std::int64_t dayBytes = 0;
    std::int64_t monthBytes = 0;
    std::int64_t loopbackSessionBytes = 0;
    std::int64_t loopbackDayBytes = 0;
    std::int64_t loopbackMonthBytes = 0;
    std::int64_t currentDownloadBps = 0;  // not stored
    std::int64_t currentUploadBps = 0;    // not stored

    /// Whether `path` is a file's: an absolute path. An entry of a process whose executable could
    /// not be named holds a bare name instead, which names no file (it would be looked up in the
    /// working folder).
    bool hasFilePath() const { return path.starts_with('/'); }

    std::int64_t bytes(CounterTimeframe timeframe) const;
    std::int64_t loopbackBytes(CounterTimeframe timeframe) const;
    std::int64_t totalCurrentBps() const;

    json::Json toJson() const;
    /// Throws json::DecodeError for a missing required key or a value of the wrong type.
    static AppEntry fromJson(const json::Json& object);

    friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

}  // namespace quorvel
