/*
 * Works out the per-user base folders from environment variables, read through a replaceable
 * lookup function at each call. An absolute value wins; otherwise the folder is built below the
 * home folder, which itself falls back to a password database entry fetched once at construction.
 */
#include "platform/files/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "shared/PathComponents.h"

namespace quorvel::files {

namespace {
std::string passwordDatabaseHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives return code 0 and a null result, so both are checked. The
    // fields point into `buffer`, hence the copy into a string on return.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "/";
}
}  // namespace

XdgPaths::XdgPaths()
    : XdgPaths(
          [](const std::string& name) -> std::optional<std::string> {
              if (const char* value = std::getenv(name.c_str())) return std::string(value);
              return std::nullopt;
          },
          passwordDatabaseHome()) {}

XdgPaths::XdgPaths(Environment environment, std::string passwdHome)
    : environment_(std::move(environment)), passwdHome_(std::move(passwdHome)) {}

std::string XdgPaths::home() const {
    const auto value = environment_("HOME");
    return value && !value->empty() && value->front() == '/' ? *value : passwdHome_;
}

std::string XdgPaths::absoluteOr(const std::string& variable, const std::string& fallbackBelowHome) const {
    // A relative value is invalid by the conventions and must be ignored.
    const auto value = environment_(variable);
    // With HOME=/home/u, a data variable of "data" is ignored and gives /home/u/.local/share.
    if (value && !value->empty() && value->front() == '/') return *value;
    return paths::appending(home(), fallbackBelowHome);
}

std::string XdgPaths::dataHome() const { return absoluteOr("XDG_DATA_HOME", ".local/share"); }

std::string XdgPaths::configHome() const { return absoluteOr("XDG_CONFIG_HOME", ".config"); }

}  // namespace quorvel::files
