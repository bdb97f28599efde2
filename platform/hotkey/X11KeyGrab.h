#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/hotkey/GlobalHotkey.h"

namespace quorvel::hotkey {

/// Ctrl+Alt+T as a passive grab on the root window of every screen of an X connection. The grab
/// covers the Caps Lock and Num Lock states as well, so the shortcut works whatever the lock keys
/// say. Requests are checked: a combination another client holds comes back as BadAccess, which
/// is reported rather than ending the program, as Xlib's default error handler would.
///
/// It reads no events itself: whoever reads the connection (Qt's native event filter, a test's
/// loop) passes each one to `handleEvent`. Owned by one thread.
class X11KeyGrab final : public GlobalHotkey {
public:
    /// `connection` is not owned and must outlive this object; null means there is no display.
    explicit X11KeyGrab(xcb_connection_t* connection);
    ~X11KeyGrab() override;
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    GrabResult grab(std::function<void()> pressed) override;
    void release() override;

    /// Whether the event belongs to the shortcut (the caller should then drop it). Runs the press
    /// handler for a fresh press of the combination; auto-repeat, which X reports either as more
    /// presses while the key is down or as a release and a press with the same time stamp, does
    /// not count again.
    bool handleEvent(const xcb_generic_event_t* event);

    /// The modifier bits a press must carry (Control and Mod1, i.e. Alt) and those it is judged
    /// by: lock keys and mouse buttons do not matter, Shift and Super do.
    static constexpr std::uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    static constexpr std::uint16_t kJudgedModifiers =
        XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

private:
    struct Grab {
        xcb_window_t root;
        xcb_keycode_t key;
        std::uint16_t modifiers;
    };
    bool isOurKey(xcb_keycode_t key) const;

    xcb_connection_t* connection_;
    std::function<void()> pressed_;
    std::vector<Grab> grabs_;
    std::vector<xcb_keycode_t> keys_;
    bool keyDown_ = false;
    xcb_timestamp_t lastRelease_ = 0;
    bool released_ = false;
};

}  // namespace quorvel::hotkey
