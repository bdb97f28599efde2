#include "main/engines/LaunchAtLogin.h"

#include "shared/ExecutableIdentity.h"

namespace quorvel::engines {

std::optional<std::string> autostartDesktopEntry(std::string_view program) {
    if (program.empty() || identity::validUtf8(program) != program) return std::nullopt;
    std::string quoted;
    for (const char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        // Inside the quotes of an Exec value these four need a backslash; '%' starts a field
        // code; and the value as a whole is a string whose backslashes are escaped once more.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvel\n"
           "Exec=\"" + quoted + "\"\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void setOpenAtLogin(bool enabled, sysext::AutostartFolder& folder, const std::string& program) {
    const std::string fileName(kAutostartFileName);
    if (!enabled) {
        folder.remove(fileName);
        return;
    }
    if (const auto entry = autostartDesktopEntry(program)) folder.write(fileName, *entry);
}

}  // namespace quorvel::engines
