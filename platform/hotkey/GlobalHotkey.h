#pragma once

#include <functional>

namespace quorvel::hotkey {

/// How an attempt to take the system-wide shortcut ended.
enum class GrabResult {
    grabbed,
    /// Another program holds the same key combination.
    heldByAnotherProgram,
    /// The session offers no global key grabs (no X display, e.g. a Wayland session without X).
    notPossible,
};

/// The one system-wide shortcut of the program, Ctrl+Alt+T, pressed in any application.
class GlobalHotkey {
public:
    virtual ~GlobalHotkey() = default;
    /// Takes the shortcut. Until `release`, `pressed` runs on the thread that delivers the
    /// display's events (the main thread) once for each press; a held key counts once. Whatever
    /// part of the grab succeeded is given back when the whole did not.
    virtual GrabResult grab(std::function<void()> pressed) = 0;
    /// Gives the shortcut back; nothing when it is not held.
    virtual void release() = 0;
};

}  // namespace quorvel::hotkey
