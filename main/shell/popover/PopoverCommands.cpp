/*
 * Builds the gear menu's entries and turns a key press into a command, both as plain values;
 * nothing is carried out here. A menu entry is enabled when its handler in the actions is set,
 * except the sort entry, which is always enabled, and the separators, which keep their defaults.
 * The key decision rests on its arguments alone, so the caller passes in what currently shows and
 * performs the command that comes back.
 */
#include "main/shell/popover/PopoverCommands.h"

namespace quorvel::shell {

std::vector<GearMenuItem> gearMenuItems(const PopoverActions& actions) {
    const GearMenuItem separator{};
    return {
        {GearCommand::about, "About Quorvel...", "", bool(actions.openAbout)},
        {GearCommand::checkForUpdates, "Check for Updates...", "", bool(actions.checkForUpdates)},
        {GearCommand::preferences, "Settings...", "Ctrl+,", bool(actions.openPreferences)},
        {GearCommand::analytics, "Usage Analytics & Export...", "", bool(actions.openAnalytics)},
        {GearCommand::sortBy, "Sort apps by", "", true},
        separator,
        {GearCommand::help, "User Manual & Support...", "", bool(actions.openHelp)},
        separator,
        {GearCommand::quit, "Quit", "Ctrl+Q", bool(actions.quit)},
    };
}

KeyDecision decideKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool searchVisible,
                      bool filteringEnabled) {
    // Compared for equality, not tested for a bit: Ctrl+Shift+F does not toggle the search and
    // ends, like Ctrl with an unlisted key, in the pass-on result.
    if (modifiers == Qt::ControlModifier) {
        if (key == Qt::Key_F) return {KeyCommand::toggleSearch, {}};
        if (key == Qt::Key_Comma) return {KeyCommand::openPreferences, {}};
        if (key == Qt::Key_Q) return {KeyCommand::quit, {}};
        if (key == Qt::Key_W) return {KeyCommand::close, {}};
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        return {searchVisible ? KeyCommand::closeSearch : KeyCommand::close, {}};
    }
    // Shift is a modifier too, so a capital typed with it is passed on.
    if (modifiers == Qt::NoModifier && !searchVisible && filteringEnabled) {
        // The list jumps by one UTF-16 unit, so a character beyond the basic plane goes on.
        if (text.size() == 1 && text.front().isLetterOrNumber()) {
            return {KeyCommand::typeAhead, text.front()};
        }
    }
    return {};
}

}  // namespace quorvel::shell
