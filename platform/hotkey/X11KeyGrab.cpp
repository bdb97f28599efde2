/*
 * Registers one key combination with the X server once per screen, matching key code and lock
 * state, then turns the raw events passed in into single calls of the press handler. A grab is all
 * or nothing: the requests are sent together, their replies collected, and a partial success is
 * undone through the same release that ends a normal grab. The list of held grabs doubles as the
 * "active" flag, so events are ignored while it is empty. Key state carried between events tells a
 * fresh press from auto-repeat.
 */
#include "platform/hotkey/X11KeyGrab.h"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quorvel::hotkey {

namespace {

// The T key of a US layout on the evdev driver: used when the layout has no "t" at all (Cyrillic,
// Greek), so the shortcut stays on the same physical key.
constexpr xcb_keycode_t kFallbackKey = 28;
// X's error code for a grab another client holds.
constexpr std::uint8_t kBadAccess = 10;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

struct KeySymbols {
    explicit KeySymbols(xcb_connection_t* c) : table(xcb_key_symbols_alloc(c)) {}
    ~KeySymbols() {
        if (table) xcb_key_symbols_free(table);
    }
    std::vector<xcb_keycode_t> keys(xcb_keysym_t symbol) const {
        std::vector<xcb_keycode_t> result;
        if (!table) return result;
        Owned<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(table, symbol));
        // The list ends with XCB_NO_SYMBOL. Duplicates are dropped so that no key is grabbed
        // twice.
        for (auto* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
            if (std::find(result.begin(), result.end(), *code) == result.end()) result.push_back(*code);
        }
        return result;
    }
    xcb_key_symbols_t* table;
};

// The modifier bit Num Lock sets in this keyboard mapping; Mod2 on nearly every system.
std::uint16_t numLockModifier(xcb_connection_t* c, const KeySymbols& symbols) {
    const auto numLockKeys = symbols.keys(XK_Num_Lock);
    Owned<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (mapping && !numLockKeys.empty()) {
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                // The reply is a flat table of eight rows, one per modifier, padded with zeros.
                // With 4 codes per modifier, Num Lock at index 17 is in row 4, which gives 1 << 4,
                // the Mod2 bit.
                const xcb_keycode_t key = keys[modifier * perModifier + i];
                if (key != 0 && std::find(numLockKeys.begin(), numLockKeys.end(), key) != numLockKeys.end()) {
                    return static_cast<std::uint16_t>(1u << modifier);
                }
            }
        }
    }
    return XCB_MOD_MASK_2;
}

}  // namespace

X11KeyGrab::X11KeyGrab(xcb_connection_t* connection) : connection_(connection) {}

X11KeyGrab::~X11KeyGrab() { release(); }

GrabResult X11KeyGrab::grab(std::function<void()> pressed) {
    // Drops an earlier grab and its handler first, so a failed attempt leaves nothing held.
    release();
    if (!connection_ || xcb_connection_has_error(connection_)) return GrabResult::notPossible;

    const KeySymbols symbols(connection_);
    keys_ = symbols.keys(XK_t);
    if (keys_.empty()) keys_.push_back(kFallbackKey);
    const std::uint16_t numLock = numLockModifier(connection_, symbols);
    // X matches a grab's modifiers exactly, so each combination of the two lock keys needs a grab
    // of its own.
    const std::uint16_t lockStates[] = {0, XCB_MOD_MASK_LOCK, numLock,
                                        static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};

    // All requests go out before the first check, which saves a round trip for each. One screen
    // and two T keys make 2 x 4 = 8 requests.
    std::vector<std::pair<Grab, xcb_void_cookie_t>> requests;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_)); roots.rem; xcb_screen_next(&roots)) {
        for (const xcb_keycode_t key : keys_) {
            for (const std::uint16_t lock : lockStates) {
                const Grab g{roots.data->root, key, static_cast<std::uint16_t>(kModifiers | lock)};
                requests.emplace_back(g, xcb_grab_key_checked(connection_, 1, g.root, g.modifiers, g.key,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
    }
    bool taken = false;
    bool failed = false;
    for (const auto& [g, cookie] : requests) {
        // Null means the grab succeeded. The loop goes on after an error because `release` can
        // only give back what is listed in `grabs_`.
        Owned<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
        if (!error) {
            grabs_.push_back(g);
        } else if (error->error_code == kBadAccess) {
            taken = true;
        } else {
            failed = true;
        }
    }
    if (taken || failed || xcb_connection_has_error(connection_)) {
        // Half a shortcut (say, one that works only with Num Lock on) would look like a bug.
        release();
        // A conflict outranks other errors when both occurred.
        return taken ? GrabResult::heldByAnotherProgram : GrabResult::notPossible;
    }
    pressed_ = std::move(pressed);
    keyDown_ = false;
    released_ = false;
    return GrabResult::grabbed;
}

void X11KeyGrab::release() {
    if (!grabs_.empty() && connection_ && !xcb_connection_has_error(connection_)) {
        // Ungrabbing touches only this client's grabs, never another program's.
        for (const auto& g : grabs_) xcb_ungrab_key(connection_, g.key, g.root, g.modifiers);
        // xcb buffers requests, so without the flush the keys could stay grabbed until something
        // else is sent.
        xcb_flush(connection_);
    }
    grabs_.clear();
    pressed_ = nullptr;
}

bool X11KeyGrab::isOurKey(xcb_keycode_t key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

bool X11KeyGrab::handleEvent(const xcb_generic_event_t* event) {
    if (!event || grabs_.empty()) return false;
    // The top bit only marks events made by SendEvent; masking it leaves the type.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Press and release events share one layout in xcb, so this cast serves both.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (!isOurKey(key->detail)) return false;
    if (type == XCB_KEY_RELEASE) {
        // A release of T without our press is someone typing in one of our own windows.
        if (!keyDown_) return false;
        // Modifiers are not examined on release, since Ctrl or Alt may be let go before T.
        keyDown_ = false;
        released_ = true;
        lastRelease_ = key->time;
        return true;
    }
    if ((key->state & kJudgedModifiers) != kModifiers) return false;
    // After a release at time 5000, a press at 5000 is auto-repeat and one at 5080 is fresh.
    // `released_` keeps the initial `lastRelease_` of 0 from being taken for a real release.
    const bool repeat = keyDown_ || (released_ && key->time == lastRelease_);
    keyDown_ = true;
    if (!repeat && pressed_) pressed_();
    // A repeat is still claimed as ours, though the handler does not run.
    return true;
}

}  // namespace quorvel::hotkey
