#pragma once

#include <QIcon>

#include "main/preferences/PreferencesTab.h"

namespace quorvel::preferences {

/// The freedesktop theme name of a page's icon.
const char* themeIconName(PreferencesTab tab);
/// The page's icon from the desktop's icon theme, else a drawn one in `ink`.
QIcon tabIcon(PreferencesTab tab, const QColor& ink);
/// The drawn icon alone.
QIcon drawnTabIcon(PreferencesTab tab, const QColor& ink);

}  // namespace quorvel::preferences
