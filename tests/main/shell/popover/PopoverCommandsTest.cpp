/*
 * Checks two decisions of the popover without opening a window. The gear menu is built from a set
 * of callbacks, and an entry whose callback is missing is still listed but disabled. A key press
 * is turned into a command from the key, its modifiers and text, whether the search field shows
 * and whether filtering is on. An empty decision means that the key is left to whatever handles it
 * next.
 */
#include <gtest/gtest.h>

#include "main/shell/popover/PopoverCommands.h"

namespace quorvel::shell {
namespace {

TEST(GearMenuTest, EveryItemIsThereAndOnlyThoseWithAWindowAreEnabled) {
    PopoverActions actions;
    actions.openAbout = [] {};
    actions.openPreferences = [](preferences::PreferencesTab) {};
    actions.quit = [] {};
    std::vector<std::tuple<std::string, std::string, bool>> shown;
    // Reduces each item to the parts that are compared. Separators come out with an empty title
    // and count as enabled.
    for (const auto& item : gearMenuItems(actions)) shown.emplace_back(item.title, item.shortcut, item.enabled);
    const std::vector<std::tuple<std::string, std::string, bool>> expected{
        {"About Quorvel...", "", true},
        {"Check for Updates...", "", false},
        {"Settings...", "Ctrl+,", true},
        {"Usage Analytics & Export...", "", false},
        {"Sort apps by", "", true},
        {"", "", true},
        {"User Manual & Support...", "", false},
        {"", "", true},
        {"Quit", "Ctrl+Q", true},
    };
    EXPECT_EQ(shown, expected);
}

// With Ctrl held, the text is a control character such as "\x06" for F, so shortcuts must be told
// by key and modifiers. An added Shift or Alt makes it a different combination and lets it pass.
TEST(PopoverKeysTest, WhatEachKeyDoes) {
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool searchVisible;
        bool filtering;
        KeyDecision expected;
    };
    const auto pass = KeyDecision{};
    // Escape works in steps: it closes the search if that shows, and otherwise the popover, while
    // Ctrl+W closes the popover in either case. Starting a search by typing needs filtering on,
    // the search hidden, no modifier at all and a single letter or digit. That is why a capital
    // typed with Shift passes, as does a keypad digit, which carries its own modifier.
    const Case cases[] = {
        {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, "\x06", false, true, {KeyCommand::toggleSearch, {}}},
        {"Ctrl+F hides again", Qt::Key_F, Qt::ControlModifier, "\x06", true, false, {KeyCommand::toggleSearch, {}}},
        {"Ctrl+Shift+F", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "\x06", false, true, pass},
        {"Ctrl+Alt+F", Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, "", false, true, pass},
        {"Ctrl+,", Qt::Key_Comma, Qt::ControlModifier, ",", false, false, {KeyCommand::openPreferences, {}}},
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, "\x11", false, true, {KeyCommand::quit, {}}},
        {"Ctrl+Shift+Q", Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, "\x11", false, true, pass},
        {"Escape with search", Qt::Key_Escape, Qt::NoModifier, "\x1b", true, true, {KeyCommand::closeSearch, {}}},
        {"Escape without search closes the popover", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, true, {KeyCommand::close, {}}},
        {"Ctrl+W closes it too", Qt::Key_W, Qt::ControlModifier, "\x17", true, true, {KeyCommand::close, {}}},
        {"Shift+Escape", Qt::Key_Escape, Qt::ShiftModifier, "\x1b", false, true, pass},
        {"letter", Qt::Key_X, Qt::NoModifier, "x", false, true, {KeyCommand::typeAhead, QChar('x')}},
        {"digit", Qt::Key_7, Qt::NoModifier, "7", false, true, {KeyCommand::typeAhead, QChar('7')}},
        {"accented letter", Qt::Key_Eacute, Qt::NoModifier, "\u00e9", false, true,
         {KeyCommand::typeAhead, QChar(0xe9)}},
        {"letter, filtering off", Qt::Key_X, Qt::NoModifier, "x", false, false, pass},
        {"letter, search shown", Qt::Key_X, Qt::NoModifier, "x", true, true, pass},
        {"capital with Shift", Qt::Key_X, Qt::ShiftModifier, "X", false, true, pass},
        {"keypad digit", Qt::Key_7, Qt::KeypadModifier, "7", false, true, pass},
        {"space", Qt::Key_Space, Qt::NoModifier, " ", false, true, pass},
        {"punctuation", Qt::Key_Period, Qt::NoModifier, ".", false, true, pass},
        {"composed text", Qt::Key_unknown, Qt::NoModifier, "ab", false, true, pass},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decideKey(c.key, c.modifiers, c.text, c.searchVisible, c.filtering), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorvel::shell
