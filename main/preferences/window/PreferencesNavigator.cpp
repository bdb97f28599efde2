/*
 * Switches the current tab and returns whether the previous one was the scheduler, even when the
 * scheduler is chosen again.
 */
#include "main/preferences/window/PreferencesNavigator.h"

namespace quorvel::preferences {

bool PreferencesNavigator::select(PreferencesTab tab) {
    const bool commit = current_ == PreferencesTab::scheduler;
    current_ = tab;
    return commit;
}

}  // namespace quorvel::preferences
