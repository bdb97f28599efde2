#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel::files {

/// The per-user folders of the XDG base directory conventions.
class XdgPaths {
public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;

    /// Reads the process environment (and the password database for a missing HOME).
    XdgPaths();
    /// Reads `environment`; `passwdHome` stands in for the password database.
    XdgPaths(Environment environment, std::string passwdHome);

    std::string home() const;
    /// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    std::string dataHome() const;
    /// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    std::string configHome() const;

private:
    std::string absoluteOr(const std::string& variable, const std::string& fallbackBelowHome) const;
    Environment environment_;
    std::string passwdHome_;
};

}  // namespace quorvel::files
