#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <array>
#include <string>
#include <string_view>

namespace quorvel::shell {

/// What the About window says.
struct AboutContent {
    /// "Version 2.3.0 (240)"; a missing version or build reads "2.1.0" or "211".
    static std::string versionLine(std::string_view version, std::string_view build);
    /// "https://" + host + "/changelog/?app=quorvel".
    static std::string releaseNotesAddress(std::string_view updateHost);
    static constexpr std::string_view kDescription =
        "Quorvel shows which applications on this computer use the network and how much they send and "
        "receive, and lets you decide which of them may go online.";
    static constexpr std::string_view kFooter = "© 2026 Tarnwyk. Made for the Linux desktop.";
};

/// One section of the manual: its anchor in the document and its entry in the sidebar.
struct ManualSection {
    const char* anchor;
    const char* sidebarTitle;
};

/// The manual window's sidebar, in the document's order.
inline constexpr std::array<ManualSection, 8> kManualSections = {{
    {"overview", "Main Popover"},
    {"presets", "Quick Presets & Colors"},
    {"profiles", "Profiles & Data Caps"},
    {"scheduler", "Weekly Scheduler"},
    {"notifications", "General & Alerts"},
    {"analytics", "Analytics & Export"},
    {"firewall", "Firewall & Advanced"},
    {"support", "Support & Storage"},
}};

/// The manual as stored in the program's resources.
inline constexpr const char* kManualResource = ":/quorvel/manual.html";

/// What a click on a link in the manual does.
struct ManualLinkAction {
    enum class Kind { scrollToAnchor, openInBrowser, ignore };
    Kind kind = Kind::ignore;
    QString anchor;

    /// Links inside the document scroll to their anchor; web and mail addresses go to the desktop;
    /// anything else (a file, a program's own scheme) does nothing.
    static ManualLinkAction of(const QUrl& url);
};

/// The colours the manual's page is drawn in, chosen by the lightness of the window's palette.
struct ManualColors {
    QColor text, secondaryText, accent, background, codeBackground, rule;

    static ManualColors forDarkAppearance(bool dark);
    /// The style sheet the page's HTML is laid out with: 13.5 px text, line height 155 %.
    QString styleSheet() const;
};

}  // namespace quorvel::shell
