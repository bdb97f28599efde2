/*
 * Tests the global Ctrl+Alt+T grab against a virtual X display. Some tests type chords on a
 * simulated keyboard and feed the resulting events to the grab, one lets other clients compete for
 * the same key, and one hands over made-up events to pin down how auto-repeat is recognised. Each
 * client has its own connection, so requests must be synchronised before another client depends on
 * them.
 */
#include "platform/hotkey/X11KeyGrab.h"

#include <gtest/gtest.h>

#include "tests/support/VirtualXDisplay.h"

namespace quorvel::hotkey {
namespace {

using test::XClient;

class X11KeyGrabTest : public test::XDisplayTest {
protected:
    // Types the chord, passes the app's waiting events to the grab and returns how many times the
    // callback ran. `grab` must be set before this is called. The total in `presses` runs on
    // through a test, hence the difference.
    int pressesAfter(std::initializer_list<xcb_keysym_t> chord) {
        keyboard->typeChord(chord);
        const int before = presses;
        app->deliverUntilQuiet([this](const xcb_generic_event_t* e) { grab->handleEvent(e); });
        return presses - before;
    }

    std::unique_ptr<X11KeyGrab> grab;
    int presses = 0;
};

TEST_F(X11KeyGrabTest, FiresOncePerPressOfCtrlAltTWhateverTheLockKeysSay) {
    grab = std::make_unique<X11KeyGrab>(app->get());
    ASSERT_EQ(grab->grab([this] { ++presses; }), GrabResult::grabbed);

    EXPECT_EQ(pressesAfter({XK_Control_L, XK_Alt_L, XK_t}), 1);
    EXPECT_EQ(pressesAfter({XK_Control_L, XK_Alt_L, XK_t}), 1);
    EXPECT_EQ(pressesAfter({XK_t}), 0);
    EXPECT_EQ(pressesAfter({XK_Control_L, XK_t}), 0);
    // An extra modifier disqualifies the chord just as a missing one does; only the lock keys are
    // ignored.
    EXPECT_EQ(pressesAfter({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_t}), 0);

    pressesAfter({XK_Num_Lock});
    pressesAfter({XK_Caps_Lock});
    EXPECT_EQ(pressesAfter({XK_Control_L, XK_Alt_L, XK_t}), 1) << "with Num Lock and Caps Lock on";
    // Lock keys toggle, so pressing them again turns both off before the check after release.
    pressesAfter({XK_Num_Lock});
    pressesAfter({XK_Caps_Lock});

    grab->release();
    EXPECT_EQ(pressesAfter({XK_Control_L, XK_Alt_L, XK_t}), 0) << "after release";
}

TEST_F(X11KeyGrabTest, ACombinationAnotherClientHoldsIsReportedAndNothingOfItIsKept) {
    // A desktop binding only the plain combination, as most do.
    XClient desktop(display->name());
    const xcb_keycode_t t = desktop.key(XK_t);
    const std::uint16_t ctrlAlt = X11KeyGrab::kModifiers;
    // Waiting for the result ensures that the server holds this grab before the app makes its own
    // attempt on another connection.
    ASSERT_EQ(xcb_request_check(desktop.get(), xcb_grab_key_checked(desktop.get(), 1, desktop.root(), ctrlAlt, t,
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);

    grab = std::make_unique<X11KeyGrab>(app->get());
    EXPECT_EQ(grab->grab([this] { ++presses; }), GrabResult::heldByAnotherProgram);

    // The Caps Lock variant, which the failed attempt took on the way, was given back.
    XClient other(display->name());
    // The server answers a conflicting grab with an error, so a null result proves that nobody
    // holds this variant.
    xcb_generic_error_t* error = xcb_request_check(
        other.get(), xcb_grab_key_checked(other.get(), 1, other.root(), ctrlAlt | XCB_MOD_MASK_LOCK, t,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    // A returned error is the caller's to free; freeing null does nothing.
    std::free(error);
    // Given back because the last attempt below needs this variant too.
    xcb_ungrab_key(other.get(), t, other.root(), ctrlAlt | XCB_MOD_MASK_LOCK);
    other.sync();

    // Once the desktop lets go, a new attempt succeeds.
    xcb_ungrab_key(desktop.get(), t, desktop.root(), ctrlAlt);
    // Requests are buffered and have no order between connections. Without this, the next attempt
    // could reach the server before the release does.
    desktop.sync();
    // The same object can try again after a failed attempt.
    ASSERT_EQ(grab->grab([this] { ++presses; }), GrabResult::grabbed);
    EXPECT_EQ(pressesAfter({XK_Control_L, XK_Alt_L, XK_t}), 1);
}

TEST(X11KeyGrabWithoutDisplay, IsNotPossible) {
    X11KeyGrab grab(nullptr);
    EXPECT_EQ(grab.grab([] {}), GrabResult::notPossible);
}

// Key events as the server sends them, judged one after another by one grab.
TEST_F(X11KeyGrabTest, KeyEventsAreJudgedByKeyModifiersAndRepeat) {
    grab = std::make_unique<X11KeyGrab>(app->get());
    ASSERT_EQ(grab->grab([this] { ++presses; }), GrabResult::grabbed);
    const xcb_keycode_t t = app->key(XK_t);
    const xcb_keycode_t y = app->key(XK_y);
    const std::uint16_t ctrlAlt = X11KeyGrab::kModifiers;
    // `consumed` is whether the grab claims the event as its own, and `fires` is how often the
    // callback runs for it. A repeat is claimed without firing.
    struct Step {
        const char* what;
        std::uint8_t type;
        xcb_keycode_t key;
        std::uint16_t state;
        xcb_timestamp_t time;
        bool consumed;
        int fires;
    };
    // The order matters, because the grab remembers earlier steps. A press at 130 with no release
    // before it is a repeat. The release at 160 is followed by a press with the same time, so the
    // key was never let go. The release at 200 and the press at 300 differ, so that press fires
    // again.
    const Step steps[] = {
        {"a press", XCB_KEY_PRESS, t, ctrlAlt, 100, true, 1},
        {"held: repeat as another press", XCB_KEY_PRESS, t, ctrlAlt, 130, true, 0},
        {"held: repeat as release", XCB_KEY_RELEASE, t, ctrlAlt, 160, true, 0},
        {"held: and press at the same time", XCB_KEY_PRESS, t, ctrlAlt, 160, true, 0},
        {"let go", XCB_KEY_RELEASE, t, ctrlAlt, 200, true, 0},
        {"the next press", XCB_KEY_PRESS, t, ctrlAlt | XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK, 300, true, 1},
        {"let go", XCB_KEY_RELEASE, t, ctrlAlt, 310, true, 0},
        {"with Shift", XCB_KEY_PRESS, t, ctrlAlt | XCB_MOD_MASK_SHIFT, 400, false, 0},
        {"another key", XCB_KEY_PRESS, y, ctrlAlt, 500, false, 0},
        {"T typed in one of our windows", XCB_KEY_PRESS, t, 0, 600, false, 0},
        {"and let go", XCB_KEY_RELEASE, t, 0, 610, false, 0},
    };
    for (const auto& step : steps) {
        // Every X event begins with its type byte, so the key event can be passed as a generic one
        // and recognised from there.
        xcb_key_press_event_t event{};
        event.response_type = step.type;
        event.detail = step.key;
        event.state = step.state;
        event.time = step.time;
        const int before = presses;
        EXPECT_EQ(grab->handleEvent(reinterpret_cast<const xcb_generic_event_t*>(&event)), step.consumed) << step.what;
        EXPECT_EQ(presses - before, step.fires) << step.what;
    }
}

}  // namespace
}  // namespace quorvel::hotkey
