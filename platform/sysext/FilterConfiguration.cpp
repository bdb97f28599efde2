/*
 * Builds the two filter configurations that differ only in their enabled flag, and converts
 * configurations to and from JSON text. The encoder and decoder must agree on key names, and an
 * absent provider stays absent through both. The decoder fills missing optional keys with empty
 * strings or false, but insists on "enabled".
 */
#include "platform/sysext/FilterConfiguration.h"

#include "shared/FilterIdentifiers.h"
#include "shared/StrictJson.h"

namespace quorvel::sysext {

// SystemdFilterService::save compares whole values with this function's results, so changing a
// field here also changes which configurations it accepts.
FilterConfiguration quorvelFilterConfiguration(bool enabled) {
    return FilterConfiguration{
        .enabled = enabled,
        .providerConfiguration =
            FilterProviderConfiguration{
                .organization = "Tarnwyk Quorvel",
                .filterSockets = true,
                .filterPackets = false,
                .filterDataProviderBundleIdentifier = std::string(kQuorvelExtensionBundleID),
            },
        .localizedDescription = "Quorvel Network Filter",
    };
}

std::string encodeFilterConfiguration(const FilterConfiguration& configuration) {
    json::Json root = json::Json::object();
    root["enabled"] = configuration.enabled;
    root["localizedDescription"] = configuration.localizedDescription;
    // Without a provider the key is left out entirely, which the decoder reads back as nullopt.
    if (const auto& provider = configuration.providerConfiguration) {
        root["providerConfiguration"] = {
            {"organization", provider->organization},
            {"filterSockets", provider->filterSockets},
            {"filterPackets", provider->filterPackets},
            {"filterDataProviderBundleIdentifier", provider->filterDataProviderBundleIdentifier},
        };
    }
    return json::dump(root) + "\n";
}

FilterConfiguration decodeFilterConfiguration(std::string_view text) {
    const json::Json root = json::parse(text, 8);
    json::asObject(root, "configuration");
    FilterConfiguration configuration;
    configuration.enabled = json::required(root, "enabled", json::asBool);
    configuration.localizedDescription =
        json::optional(root, "localizedDescription", json::asString).value_or(std::string());
    // The key's presence decides whether there is a provider: an empty object gives one with empty
    // strings and both flags false, which is not equal to nullopt.
    if (const json::Json* provider = json::find(root, "providerConfiguration")) {
        json::asObject(*provider, "providerConfiguration");
        configuration.providerConfiguration = FilterProviderConfiguration{
            .organization = json::optional(*provider, "organization", json::asString).value_or(std::string()),
            .filterSockets = json::optional(*provider, "filterSockets", json::asBool).value_or(false),
            .filterPackets = json::optional(*provider, "filterPackets", json::asBool).value_or(false),
            .filterDataProviderBundleIdentifier =
                json::optional(*provider, "filterDataProviderBundleIdentifier", json::asString)
                    .value_or(std::string()),
        };
    }
    return configuration;
}

}  // namespace quorvel::sysext
