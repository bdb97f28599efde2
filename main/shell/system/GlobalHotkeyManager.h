#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/core/QuorvelStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/hotkey/GlobalHotkey.h"

namespace quorvel::shell {

/// Where the global shortcut stands, for the preferences to show beside its switch.
enum class HotkeyState {
    /// Not registered: the setting is off, or the program has not synchronised yet.
    off,
    registered,
    /// The setting is on but another program holds Ctrl+Alt+T (many desktops open a terminal with it).
    heldByAnotherProgram,
    /// The setting is on but this session has no global shortcuts (a Wayland session without X).
    notPossible,
};

/// Ctrl+Alt+T flips the filtering switch from any application while the setting
/// `globalHotkeyEnabled` is on. Each press asks the store, one main-queue turn later, to toggle
/// filtering as a manual action remembered for the current network. Main queue only.
class GlobalHotkeyManager {
public:
    GlobalHotkeyManager(dispatch::Queue& main, QuorvelStore& store, hotkey::GlobalHotkey& key,
                        std::function<void(const std::string&)> log);
    ~GlobalHotkeyManager();
    GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

    /// Registers or unregisters so that the shortcut exists exactly while the setting is on.
    void syncWithSettings();
    /// Takes the shortcut unless it is held already. A failed attempt leaves nothing registered,
    /// so the next synchronisation tries again.
    void registerHotkey();
    /// Gives the shortcut back; nothing when it is not held.
    void unregisterHotkey();

    HotkeyState state() const { return state_; }

private:
    dispatch::Queue& main_;
    QuorvelStore& store_;
    hotkey::GlobalHotkey& key_;
    std::function<void(const std::string&)> log_;
    HotkeyState state_ = HotkeyState::off;
    bool reportedTaken_ = false;
    // Toggles still queued when the manager goes must not reach a store that may be gone too.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel::shell
