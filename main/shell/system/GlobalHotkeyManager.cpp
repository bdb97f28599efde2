/*
 * Keeps the grabbed key in step with the setting and turns each press into a queued toggle of
 * filtering. state_ records the result of the last attempt and decides whether there is a grab to
 * release, so it must change together with the key.
 */
#include "main/shell/system/GlobalHotkeyManager.h"

namespace quorvel::shell {

GlobalHotkeyManager::GlobalHotkeyManager(dispatch::Queue& main, QuorvelStore& store, hotkey::GlobalHotkey& key,
                                         std::function<void(const std::string&)> log)
    : main_(main), store_(store), key_(key), log_(std::move(log)) {}

GlobalHotkeyManager::~GlobalHotkeyManager() { unregisterHotkey(); }

void GlobalHotkeyManager::syncWithSettings() {
    if (store_.settings.globalHotkeyEnabled) {
        registerHotkey();
    } else {
        unregisterHotkey();
    }
}

void GlobalHotkeyManager::registerHotkey() {
    // Only a held key returns early; after either kind of failure the call goes on to a fresh
    // grab.
    if (state_ == HotkeyState::registered) return;
    const std::weak_ptr<bool> alive = alive_;
    const auto result = key_.grab([this, alive] {
        main_.async([this, alive] {
            // alive is tested when the toggle runs, not at the press, as the manager can go in
            // between.
            if (alive.lock()) store_.toggleFiltering(true, true);
        });
    });
    switch (result) {
        case hotkey::GrabResult::grabbed:
            state_ = HotkeyState::registered;
            break;
        case hotkey::GrabResult::heldByAnotherProgram:
            state_ = HotkeyState::heldByAnotherProgram;
            // Said once: each change of the setting tries again, and would repeat it.
            if (!reportedTaken_ && log_) log_("Ctrl+Alt+T is held by another program; the global hotkey is unavailable");
            reportedTaken_ = true;
            break;
        case hotkey::GrabResult::notPossible:
            state_ = HotkeyState::notPossible;
            break;
    }
}

void GlobalHotkeyManager::unregisterHotkey() {
    // A failed grab holds nothing to release, yet its state still returns to off.
    if (state_ == HotkeyState::registered) key_.release();
    state_ = HotkeyState::off;
}

}  // namespace quorvel::shell
