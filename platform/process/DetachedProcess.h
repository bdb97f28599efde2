#pragma once

#include <string>
#include <vector>

namespace quorvel::process {

/// Starts a program that outlives this one: by absolute path with an argument vector (never
/// through a shell), in a session of its own, with this process's environment (a desktop program
/// needs the display and the session bus) and standard input from /dev/null. False when it could
/// not be started; its exit is not watched.
bool startDetached(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace quorvel::process
