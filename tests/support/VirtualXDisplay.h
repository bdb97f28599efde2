#pragma once

#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Header only: the targets that include it link xcb, xcb-keysyms and xcb-xtest.
namespace quorvel::test {

/// A private X server (Xvfb) on a display number it chooses itself, kept from resetting when its
/// last client goes, ended with the object. `name()` is empty when Xvfb is missing or did not start.
class VirtualXDisplay {
public:
    static bool available() { return std::filesystem::exists("/usr/bin/Xvfb"); }

    VirtualXDisplay() {
        int fds[2];
        if (!available() || ::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "1",      "-screen", "0",       "640x480x24",
                              "-nolisten",     "tcp",        "-noreset", nullptr};
        const bool started = ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (!started) pid_ = -1;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        // Xvfb writes the display number once it accepts connections.
        while (started && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualXDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualXDisplay(const VirtualXDisplay&) = delete;
    VirtualXDisplay& operator=(const VirtualXDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

/// One client connection to a display.
class XClient {
public:
    explicit XClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~XClient() { xcb_disconnect(c_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    xcb_connection_t* get() const { return c_; }
    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

    xcb_keycode_t key(xcb_keysym_t symbol) const {
        xcb_key_symbols_t* table = xcb_key_symbols_alloc(c_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(table, symbol);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(table);
        return code;
    }

    /// Presses the keys in order and releases them in reverse, through the XTest extension, as a
    /// keyboard would; returns once the server has handled it.
    void typeChord(std::initializer_list<xcb_keysym_t> symbols) {
        std::vector<xcb_keycode_t> keys;
        for (auto s : symbols) keys.push_back(key(s));
        for (auto k : keys) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        sync();
    }

    /// A round trip: everything sent before has been handled by the server, and every event it
    /// sent this client before the answer is in the client's queue.
    void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    /// Syncs, then hands each queued event to `handle`.
    void deliver(const std::function<void(const xcb_generic_event_t*)>& handle) const {
        sync();
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
            handle(event);
            std::free(event);
        }
    }

    /// Like `deliver`, then goes on handing events over until none has come for `quietMs`: the
    /// server may pass fake input on after another client's round trip, so a sync alone does not
    /// show that typed keys have arrived.
    void deliverUntilQuiet(const std::function<void(const xcb_generic_event_t*)>& handle, int quietMs = 250) const {
        deliver(handle);
        pollfd connection{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (::poll(&connection, 1, quietMs) > 0) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(c_)) return;
        }
    }

private:
    xcb_connection_t* c_;
};

/// Tests on a private display with two clients: `app`, the program under test, and `keyboard`,
/// which types. Skipped where Xvfb is not installed.
class XDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualXDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        display = std::make_unique<VirtualXDisplay>();
        ASSERT_FALSE(display->name().empty());
        app = std::make_unique<XClient>(display->name());
        keyboard = std::make_unique<XClient>(display->name());
        ASSERT_TRUE(app->ok() && keyboard->ok());
    }

    std::unique_ptr<VirtualXDisplay> display;
    std::unique_ptr<XClient> app, keyboard;
};

}  // namespace quorvel::test
