#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

/// A program and its arguments.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    friend bool operator==(const Command&, const Command&) = default;
};

/// The command that opens the notification settings of the desktop named by `currentDesktop`
/// (XDG_CURRENT_DESKTOP: names separated by colons), when that desktop has such a page and its
/// program is installed: GNOME's Settings, KDE's system settings, Xfce's notification settings.
/// `findProgram` gives a program's absolute path, or an empty text when it is not installed.
std::optional<Command> notificationSettingsCommand(std::string_view currentDesktop,
                                                   const std::function<std::string(const std::string&)>& findProgram);

}  // namespace quorvel::shell
