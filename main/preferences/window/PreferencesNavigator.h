#pragma once

#include "main/preferences/PreferencesTab.h"

namespace quorvel::preferences {

/// Which page the preferences window shows, and when the Scheduler page's draft is written:
/// on leaving that page for another and on closing the window while it is shown. Selecting the
/// Scheduler page again while it is shown writes nothing: its reload then drops the draft.
class PreferencesNavigator {
public:
    PreferencesTab currentTab() const { return current_; }

    /// Makes `tab` current; true when the Scheduler draft must be committed first.
    bool select(PreferencesTab tab);
    /// True when closing the window must commit the Scheduler draft.
    bool commitOnClose() const { return current_ == PreferencesTab::scheduler; }

private:
    PreferencesTab current_ = PreferencesTab::general;
};

}  // namespace quorvel::preferences
