#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// The filter's configuration as the application sees it: whether the filter is switched on and
/// which provider it names. On disk it is a small root-owned JSON file that the filter daemon reads
/// at start and on reload.
namespace quorvel::sysext {

struct FilterProviderConfiguration {
    std::string organization;
    bool filterSockets = false;
    bool filterPackets = false;
    std::string filterDataProviderBundleIdentifier;

    friend bool operator==(const FilterProviderConfiguration&, const FilterProviderConfiguration&) = default;
};

struct FilterConfiguration {
    bool enabled = false;
    std::optional<FilterProviderConfiguration> providerConfiguration;
    std::string localizedDescription;

    friend bool operator==(const FilterConfiguration&, const FilterConfiguration&) = default;
};

/// The one configuration Quorvel writes, switched on or off. A privileged write can produce
/// nothing else.
FilterConfiguration quorvelFilterConfiguration(bool enabled);

/// The file's text (compact JSON, every key written).
std::string encodeFilterConfiguration(const FilterConfiguration& configuration);
/// Reads a configuration file's text; throws `json::DecodeError` when it is not one. Keys other
/// than "enabled" may be missing.
FilterConfiguration decodeFilterConfiguration(std::string_view text);

/// Where the filter's configuration is kept, and the privileged writes of it. Every callback runs
/// on the main queue.
class FilterConfigurationStore {
public:
    using LoadCallback = std::function<void(std::optional<std::string> error, FilterConfiguration configuration)>;
    using ErrorCallback = std::function<void(std::optional<std::string> error)>;

    virtual ~FilterConfigurationStore() = default;
    /// A missing configuration is not an error: it reads as switched off with no provider.
    virtual void load(LoadCallback done) = 0;
    virtual void save(const FilterConfiguration& configuration, ErrorCallback done) = 0;
    virtual void remove(ErrorCallback done) = 0;
};

}  // namespace quorvel::sysext
