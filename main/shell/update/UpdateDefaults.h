#pragma once

#include <QSettings>
#include <optional>
#include <string>

#include "platform/dispatch/Date.h"

namespace quorvel::shell {

/// The update check's two remembered values. Main queue only.
class UpdateDefaults {
public:
    virtual ~UpdateDefaults() = default;
    /// The last successful check; nothing when none is stored or the value is not a date.
    virtual std::optional<Date> lastCheckDate() const = 0;
    virtual void setLastCheckDate(Date date) = 0;
    virtual std::optional<std::string> skippedVersion() const = 0;
    virtual void setSkippedVersion(const std::string& tag) = 0;
};

/// The values in the user's settings file ($XDG_CONFIG_HOME/Quorvel/Quorvel.conf), the date as
/// ISO 8601 text in UTC so that anything else under the key reads as "not a date".
class SettingsUpdateDefaults final : public UpdateDefaults {
public:
    static constexpr const char* kLastCheckKey = "QuorvelLastUpdateCheckDate";
    static constexpr const char* kSkippedVersionKey = "QuorvelSkippedVersion";

    /// The settings file at `path`; by default the user's.
    explicit SettingsUpdateDefaults(const std::string& path = defaultPath());
    static std::string defaultPath();

    std::optional<Date> lastCheckDate() const override;
    void setLastCheckDate(Date date) override;
    std::optional<std::string> skippedVersion() const override;
    void setSkippedVersion(const std::string& tag) override;

private:
    mutable QSettings settings_;
};

}  // namespace quorvel::shell
