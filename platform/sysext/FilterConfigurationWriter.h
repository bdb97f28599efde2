#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The privileged side of the filter configuration: the only writes a root helper makes to it.
/// Each is named by a verb and takes no other input, so nothing a caller chooses reaches root.
namespace quorvel::sysext {

enum class ConfigurationVerb { enable, disable, remove };

/// The verb `text` names exactly; none for anything else.
std::optional<ConfigurationVerb> parseConfigurationVerb(std::string_view text);
std::string_view verbName(ConfigurationVerb verb);

/// The configuration file below `root` ("" for the machine's own root folder).
std::string configurationPathBelow(const std::string& root);

/// Writes the switched-on or switched-off configuration atomically (root-readable by everyone,
/// its folder made when missing), or removes the file (a missing file is fine). The error text
/// on failure.
std::optional<std::string> applyConfigurationVerb(ConfigurationVerb verb, const std::string& configurationPath);

/// The command line of the helper program, without the program name: `[--root DIR] VERB`. The
/// exit status and, on failure, the line for standard error.
struct WriterOutcome {
    int status = 0;
    std::string message;
};
WriterOutcome runConfigurationWriter(int argc, const char* const* argv);

}  // namespace quorvel::sysext
