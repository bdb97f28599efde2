/*
 * Reads the daemon's command line, and starts or stops the filter provider as the configuration
 * text asks. A reload turns the text into a yes or no and compares it with running_, so an
 * unchanged answer causes no call to the provider. Missing or unreadable text counts as no.
 * Termination shares running_: it exits at once when the filter is off, and otherwise from the
 * provider's stop callback.
 */
#include "extension/FilterDaemon.h"

#include <charconv>

#include "shared/FilterIdentifiers.h"
#include "shared/StrictJson.h"

namespace quorvel::extension {

const char* const kDaemonUsage =
    "usage: quorvel-filter [--socket PATH] [--config PATH] [--app PATH] [--queue NUMBER] [--mark MASK]\n"
    "                     [--driver nfqueue|none]\n";

namespace {

// Succeeds only if the whole text is a number that fits the type: for 16 bits "70000" fails on
// range, "12x" on the leftover x. Do not use out after a failure, since "12x" has already stored
// 12 in it.
template <typename Number>
bool parseNumber(const std::string& text, Number& out, int base) {
    std::string_view digits = text;
    // from_chars knows no 0x prefix: it would read the 0 of "0xff" and stop at the x. A bare "0x"
    // leaves no digits and fails.
    if (base == 16 && (digits.starts_with("0x") || digits.starts_with("0X"))) digits.remove_prefix(2);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
}

// What a configuration file says, as far as the daemon cares.
struct Reading {
    bool enabled = false;
    std::optional<std::string> providerIdentifier;
    // An unset identifier equals no string, so a configuration without a provider does not start
    // the filter.
    bool startsThisFilter() const { return enabled && providerIdentifier == kQuorvelExtensionBundleID; }
};

std::variant<Reading, std::string> readConfiguration(const std::string& configuration) {
    try {
        const json::Json root = json::parse(configuration, 8);
        json::asObject(root, "configuration");
        Reading reading;
        reading.enabled = json::required(root, "enabled", json::asBool);
        if (const json::Json* provider = json::find(root, "providerConfiguration")) {
            json::asObject(*provider, "providerConfiguration");
            reading.providerIdentifier =
                json::optional(*provider, "filterDataProviderBundleIdentifier", json::asString);
        }
        return reading;
    } catch (const json::DecodeError& e) {
        return std::string(e.what());
    }
}

}  // namespace

std::variant<DaemonOptions, std::string> parseDaemonOptions(const std::vector<std::string>& args) {
    // Fills the first three fields in declaration order, so reordering them in DaemonOptions would
    // swap the paths. The others keep the defaults from the struct.
    DaemonOptions options{std::string(kQuorvelSocketPath), std::string(kQuorvelFilterConfigurationPath),
                          std::string(kQuorvelApplicationExecutable)};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Checked before the flag is recognised: a lone --other reports a missing value, while
        // --other x reports an unknown option.
        if (i + 1 >= args.size()) return "missing value for " + flag;
        const std::string& value = args[++i];
        if (flag == "--socket" || flag == "--config" || flag == "--app") {
            if (value.empty() || value.front() != '/') return flag + " needs an absolute path";
            (flag == "--socket" ? options.socketPath : flag == "--config" ? options.configurationPath
                                                                           : options.applicationPath) = value;
        } else if (flag == "--queue") {
            if (!parseNumber(value, options.queueNumber, 10)) return "--queue needs a number from 0 to 65535";
        } else if (flag == "--mark") {
            if (!parseNumber(value, options.markMask, 16) || options.markMask == 0) {
                return "--mark needs a non-zero hexadecimal mask";
            }
        } else if (flag == "--driver") {
            if (value != "nfqueue" && value != "none") return "--driver is nfqueue or none";
            options.kernelDriver = value == "nfqueue";
        } else {
            return "unknown option " + flag;
        }
    }
    return options;
}

std::variant<bool, std::string> filterEnabledIn(const std::string& configuration) {
    auto reading = readConfiguration(configuration);
    if (auto* error = std::get_if<std::string>(&reading)) return *error;
    return std::get<Reading>(reading).startsThisFilter();
}

FilterDaemon::FilterDaemon(flowfilter::FlowFilterProvider& provider, log::Logger& logger,
                           std::function<std::optional<std::string>()> readConfiguration,
                           std::function<void(int)> exit)
    : provider_(provider), logger_(logger), readConfiguration_(std::move(readConfiguration)), exit_(std::move(exit)) {}

void FilterDaemon::reload() {
    const auto text = readConfiguration_();
    bool enabled = false;
    if (text) {
        // This is the free function above, not the readConfiguration_ callback that fetched the
        // text. On an error enabled stays false, so a running filter is stopped below.
        auto parsed = readConfiguration(*text);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            logger_.error("Quorvel filter configuration unreadable: " + *error);
        } else {
            const auto& reading = std::get<Reading>(parsed);
            enabled = reading.startsThisFilter();
            // Switched on but for no provider, or another one: say why the filter stays off.
            if (reading.enabled && !enabled) {
                logger_.error(std::string("Quorvel filter configuration is enabled but names ") +
                              (reading.providerIdentifier ? "another filter provider" : "no filter provider") +
                              "; the filter stays off");
            }
        }
    }
    if (enabled && !running_) {
        // Set before the call, because the provider may report a failure while startFilter is
        // still running; set afterwards, it would overwrite the false from the callback.
        running_ = true;
        provider_.startFilter([this](std::optional<std::string> error) {
            // The error is already in the log; a failed status lets the service manager show it.
            if (error) {
                running_ = false;
                exit_(1);
            }
        });
    } else if (!enabled && running_) {
        running_ = false;
        // Unreadable text also gives configurationDisabled, because there is a text; a missing one
        // gives configurationRemoved. No completion is passed, since the program stays up for the
        // next reload.
        provider_.stopFilter(text ? stopReason::configurationDisabled : stopReason::configurationRemoved, nullptr);
    }
}

void FilterDaemon::terminate() {
    if (!running_) return exit_(0);
    // Cleared first, so a second terminate() while the stop is pending exits at once.
    running_ = false;
    provider_.stopFilter(stopReason::userInitiated, [this] { exit_(0); });
}

}  // namespace quorvel::extension
