/*
 * Turns a short command line into one change of the configuration file: a full rewrite or a
 * deletion. The runner checks the arguments, derives the file's path from the optional root and
 * applies the verb. Status 2 means the arguments were rejected before the file was touched, 1 that
 * the change failed, and 0 success.
 */
#include "platform/sysext/FilterConfigurationWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files/FileWriter.h"
#include "platform/sysext/FilterConfiguration.h"
#include "shared/FilterIdentifiers.h"

namespace quorvel::sysext {

namespace {

constexpr const char* kUsage = "usage: quorvel-filter-config [--root DIR] enable|disable|remove";

}  // namespace

std::optional<ConfigurationVerb> parseConfigurationVerb(std::string_view text) {
    if (text == "enable") return ConfigurationVerb::enable;
    if (text == "disable") return ConfigurationVerb::disable;
    if (text == "remove") return ConfigurationVerb::remove;
    return std::nullopt;
}

std::string_view verbName(ConfigurationVerb verb) {
    switch (verb) {
        case ConfigurationVerb::enable: return "enable";
        case ConfigurationVerb::disable: return "disable";
        case ConfigurationVerb::remove: return "remove";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

std::string configurationPathBelow(const std::string& root) {
    // Trailing slashes go before the fixed path is appended, so "/" and "" give the same result
    // and "/srv/image/" counts as "/srv/image".
    std::string path = root;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + std::string(kQuorvelFilterConfigurationPath);
}

std::optional<std::string> applyConfigurationVerb(ConfigurationVerb verb, const std::string& configurationPath) {
    if (verb == ConfigurationVerb::remove) {
        if (::unlink(configurationPath.c_str()) != 0 && errno != ENOENT) {
            return "cannot remove " + configurationPath + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    auto& writer = files::RealFileWriter::shared();
    const std::string folder = std::filesystem::path(configurationPath).parent_path().string();
    if (auto error = writer.makeDirectory(folder, 0755); !error.empty()) return error;
    // Disabling also writes a complete file, with enabled set to false; it does not delete
    // anything.
    const auto text = encodeFilterConfiguration(quorvelFilterConfiguration(verb == ConfigurationVerb::enable));
    if (auto error = writer.writeAtomically(configurationPath, text, 0644); !error.empty()) return error;
    return std::nullopt;
}

WriterOutcome runConfigurationWriter(int argc, const char* const* argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    std::string root;
    std::size_t next = 0;
    // The option is recognised only with exactly three arguments, so "--root /srv/image" without a
    // verb ends in the usage text.
    if (args.size() == 3 && args[0] == "--root") {
        if (args[1].empty() || args[1].front() != '/') return {2, "--root needs an absolute folder\n" + std::string(kUsage)};
        root = args[1];
        // The verb is now the third argument; without the option it is the first.
        next = 2;
    } else if (args.size() != 1) {
        return {2, kUsage};
    }
    const auto verb = parseConfigurationVerb(args[next]);
    if (!verb) return {2, "refused: unknown action \"" + std::string(args[next]) + "\"\n" + kUsage};
    if (auto error = applyConfigurationVerb(*verb, configurationPathBelow(root))) return {1, *error};
    return {0, ""};
}

}  // namespace quorvel::sysext
