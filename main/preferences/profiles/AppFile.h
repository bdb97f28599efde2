#pragma once

#include <QString>
#include <optional>
#include <string>

namespace quorvel::preferences {

/// The program a file the user chose or dropped stands for, as the kernel would report it once
/// running (symbolic links followed): an executable file itself, or the program a desktop entry
/// (".desktop") starts, looked up on PATH like a launcher does. None for anything else (a
/// folder, a document, an entry without a program that exists), so such files add nothing.
std::optional<std::string> executableForFile(const QString& path);

}  // namespace quorvel::preferences
