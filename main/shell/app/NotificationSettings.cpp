/*
 * Picks a command by matching each name in the desktop list, in order, against a fixed table and
 * taking the first candidate that findProgram can locate.
 */
#include "main/shell/app/NotificationSettings.h"

#include <algorithm>
#include <cctype>

namespace quorvel::shell {

namespace {

// The lambda takes unsigned char because toupper is undefined for negative values. Table names
// must be upper case to match the result.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

/// Each desktop's programs for the page, in the order they are tried.
struct DesktopPage {
    std::string_view desktop;
    std::vector<Command> candidates;
};

const std::vector<DesktopPage>& pages() {
    static const std::vector<DesktopPage> known = {
        {"GNOME", {{"gnome-control-center", {"notifications"}}}},
        {"UNITY", {{"gnome-control-center", {"notifications"}}}},
        {"KDE",
         {{"kcmshell6", {"kcm_notifications"}},
          {"kcmshell5", {"kcm_notifications"}},
          {"systemsettings", {"kcm_notifications"}}}},
        {"XFCE", {{"xfce4-notifyd-config", {}}}},
    };
    return known;
}

}  // namespace

std::optional<Command> notificationSettingsCommand(std::string_view currentDesktop,
                                                   const std::function<std::string(const std::string&)>& findProgram) {
    std::string_view rest = currentDesktop;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // For "ubuntu:GNOME" the first pass compares "UBUNTU", finds no page and leaves "GNOME"
        // for the second. Without a colon the whole rest is taken and the loop ends.
        const std::string name = upper(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        for (const auto& page : pages()) {
            if (name != page.desktop) continue;
            for (const auto& candidate : page.candidates) {
                const std::string path = findProgram(candidate.program);
                // If none of a desktop's programs is found, the search goes on with the next name.
                if (!path.empty()) return Command{path, candidate.arguments};
            }
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::shell
