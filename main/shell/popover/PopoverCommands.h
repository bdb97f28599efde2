#pragma once

#include <QChar>
#include <QString>
#include <Qt>
#include <string>
#include <vector>

#include "main/shell/popover/PopoverActions.h"

namespace quorvel::shell {

enum class GearCommand { about, checkForUpdates, preferences, analytics, sortBy, help, quit, separator };

/// One entry of the gear menu.
struct GearMenuItem {
    GearCommand command = GearCommand::separator;
    /// As shown; menus mark mnemonics with "&", so the widget escapes it.
    std::string title;
    /// "Ctrl+," style, or empty.
    std::string shortcut;
    bool enabled = true;
    friend bool operator==(const GearMenuItem&, const GearMenuItem&) = default;
};

/// The gear menu, top to bottom; an item whose window has no handler yet is disabled.
std::vector<GearMenuItem> gearMenuItems(const PopoverActions& actions);

enum class KeyCommand { passOn, toggleSearch, openPreferences, quit, close, closeSearch, typeAhead };

struct KeyDecision {
    KeyCommand command = KeyCommand::passOn;
    /// For type-ahead: the letter or digit typed.
    QChar character;
    friend bool operator==(const KeyDecision&, const KeyDecision&) = default;
};

/// What a key press does while the popover has the keyboard: Ctrl+F shows or hides the search row,
/// Ctrl+, opens the preferences, Ctrl+Q quits (as the gear menu says), Escape closes a shown search
/// row and else the popover (or the window it is without a tray), as Ctrl+W does, and a single letter or digit
/// typed with no modifier jumps to the first application of that initial while filtering is on
/// and the search row is hidden. Anything else goes on to the focused control.
KeyDecision decideKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool searchVisible,
                      bool filteringEnabled);

}  // namespace quorvel::shell
