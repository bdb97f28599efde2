/*
 * Builds the texts of the About window and the rules and colours of the manual window. These are
 * plain functions of their arguments with no shared state, so the windows call them in any order.
 */
#include "main/shell/about/AboutContent.h"

#include "main/shell/update/Links.h"

namespace quorvel::shell {

// Each part falls back on its own: "2.3.0" with an empty build gives "Version 2.3.0 (211)".
std::string AboutContent::versionLine(std::string_view version, std::string_view build) {
    return "Version " + std::string(version.empty() ? "2.1.0" : version) + " (" +
           std::string(build.empty() ? "211" : build) + ")";
}

std::string AboutContent::releaseNotesAddress(std::string_view updateHost) {
    return "https://" + std::string(updateHost) + "/changelog/?app=quorvel";
}

ManualLinkAction ManualLinkAction::of(const QUrl& url) {
    // "#profiles" has no scheme and no path, so it scrolls to "profiles"; a bare "#" names no
    // anchor and falls through to the link rule.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment() && !url.fragment().isEmpty()) {
        return {Kind::scrollToAnchor, url.fragment()};
    }
    if (mayOpenLink(url, LinkRule::webOrMail)) return {Kind::openInBrowser, {}};
    return {};
}

ManualColors ManualColors::forDarkAppearance(bool dark) {
    if (dark) {
        // The values fill the struct by position: text, secondaryText, accent, background,
        // codeBackground, rule.
        return {QColor(0xf5, 0xf5, 0xf7), QColor(0xa1, 0xa1, 0xa6), QColor(0x0a, 0x84, 0xff),
                QColor(0x1e, 0x1e, 0x1e), QColor(0x2c, 0x2c, 0x2e), QColor(0x3a, 0x3a, 0x3c)};
    }
    return {QColor(0x1d, 0x1d, 0x1f), QColor(0x6e, 0x6e, 0x73), QColor(0x00, 0x7a, 0xff),
            QColor(0xff, 0xff, 0xff), QColor(0xf2, 0xf2, 0xf7), QColor(0xd2, 0xd2, 0xd7)};
}

QString ManualColors::styleSheet() const {
    // The page background is not set here; HelpWindow puts it in the browser's palette. The
    // numbers follow the argument order below, so %4 is codeBackground and %5 is rule.
    return QString(
               "body { color: %1; font-size: 13.5px; }"
               "p, li { line-height: 155%; }"
               "h1 { font-size: 24px; font-weight: 700; margin-bottom: 4px; }"
               "h2 { font-size: 18px; font-weight: 600; margin-top: 26px; margin-bottom: 6px; }"
               "h3 { font-size: 14px; font-weight: 600; margin-top: 14px; margin-bottom: 2px; }"
               "a { color: %3; text-decoration: none; }"
               ".lead { color: %2; font-size: 14.5px; }"
               ".note { color: %2; }"
               "code, kbd { font-family: monospace; background-color: %4; }"
               "th { text-align: left; color: %2; font-weight: 600; }"
               "td, th { padding: 3px 10px 3px 0px; border-bottom: 1px solid %5; }")
        .arg(text.name(), secondaryText.name(), accent.name(), codeBackground.name(), rule.name());
}

}  // namespace quorvel::shell
