#pragma once

#include "main/preferences/PreferencesTab.h"

namespace quorvel::preferences {

/// Which page the preferences window shows, and when the Scheduler page's draft is written: on
/// every selection while that page is shown (another page, or the Scheduler page again, whose
/// reload would otherwise drop the draft) and on closing the window while it is shown. Quitting
/// while it is shown writes it too (PreferencesWindow::commitPendingEdits).
class PreferencesNavigator {
public:
    PreferencesTab currentTab() const { return current_; }

    /// Makes `tab` current; true when the Scheduler draft must be committed first.
    bool select(PreferencesTab tab);
    /// True when closing the window, or quitting with it shown, must commit the Scheduler draft.
    bool commitOnClose() const { return current_ == PreferencesTab::scheduler; }

private:
    PreferencesTab current_ = PreferencesTab::general;
};

}  // namespace quorvel::preferences
