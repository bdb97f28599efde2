#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/sysext/Autostart.h"

namespace quorvel::engines {

/// The autostart entry's file name; its base name is the launch label.
inline constexpr std::string_view kAutostartFileName = "com.tarnwyk.quorvel.desktop";

/// The desktop entry that starts `program` at login, with the program quoted and escaped for the
/// Exec key. None when the path cannot be written there safely (a control character, or bytes
/// that are not UTF-8).
std::optional<std::string> autostartDesktopEntry(std::string_view program);

/// Writes (or, switched off, removes) the autostart entry for `program`. Failures are swallowed:
/// the user's choice stands, and it takes effect at the next login either way.
void setOpenAtLogin(bool enabled, sysext::AutostartFolder& folder, const std::string& program);

}  // namespace quorvel::engines
