// The desktop program on a display without a tray, as on a stock GNOME desktop: its window opens
// at start as an ordinary window, a second launch brings it back to the front, and a tray that
// appears later gets the icon.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <optional>

#include "tests/main/shell/support/PrivateBus.h"
#include "tests/main/shell/support/QtWait.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualXDisplay.h"

namespace quorvel::test {
namespace {

/// What the test sees of the X server: the program's top-level windows, their stacking, and the
/// messages a tray manager receives. Every call goes to the server, nothing is cached.
class XView {
public:
    explicit XView(const std::string& display) : x_(display) {}
    bool ok() const { return x_.ok(); }

    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(x_.get(), xcb_intern_atom(x_.get(), 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    /// The root's children, bottom to top.
    std::vector<xcb_window_t> stack() const {
        std::vector<xcb_window_t> windows;
        auto* reply = xcb_query_tree_reply(x_.get(), xcb_query_tree(x_.get(), x_.root()), nullptr);
        if (!reply) return windows;
        const xcb_window_t* children = xcb_query_tree_children(reply);
        windows.assign(children, children + xcb_query_tree_children_length(reply));
        std::free(reply);
        return windows;
    }

    std::string wmClass(xcb_window_t window) const {
        auto* reply = xcb_get_property_reply(
            x_.get(), xcb_get_property(x_.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
        std::string value;
        if (reply) value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    struct State {
        bool viewable = false;
        bool overrideRedirect = false;
    };
    State state(xcb_window_t window) const {
        auto* reply = xcb_get_window_attributes_reply(x_.get(), xcb_get_window_attributes(x_.get(), window), nullptr);
        State state;
        if (reply) state = {reply->map_state == XCB_MAP_STATE_VIEWABLE, reply->override_redirect != 0};
        std::free(reply);
        return state;
    }

    /// The program's window that is on screen, if one is.
    std::optional<xcb_window_t> shownWindow() const {
        for (xcb_window_t window : stack()) {
            if (wmClass(window).starts_with(std::string("quorvel\0Quorvel", 15)) && state(window).viewable) {
                return window;
            }
        }
        return std::nullopt;
    }

    /// Asks the window to close, as a window manager's close button does.
    void close(xcb_window_t window) const {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        x_.sync();
    }

    /// An ordinary window of the test's own, mapped on top of everything.
    xcb_window_t mapCover() const {
        const xcb_window_t window = xcb_generate_id(x_.get());
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_.get())).data;
        xcb_create_window(x_.get(), XCB_COPY_FROM_PARENT, window, x_.root(), 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(x_.get(), window);
        x_.sync();
        return window;
    }

    void raise(xcb_window_t window) const {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x_.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        x_.sync();
    }

    /// Becomes the display's XEmbed tray, as a panel starting late would; returns its window.
    xcb_window_t becomeTray() const {
        const xcb_window_t tray = xcb_generate_id(x_.get());
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_.get())).data;
        xcb_create_window(x_.get(), XCB_COPY_FROM_PARENT, tray, x_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(x_.get(), tray, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = x_.root();
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = tray;
        xcb_send_event(x_.get(), 0, x_.root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        x_.sync();
        return tray;
    }

    /// Whether an icon has asked `tray` to dock it (SYSTEM_TRAY_REQUEST_DOCK) since the last call.
    bool dockRequested(xcb_window_t tray) const {
        bool requested = false;
        const xcb_atom_t opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        x_.deliver([&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->window == tray && message->type == opcode && message->data.data32[1] == 0) requested = true;
        });
        return requested;
    }

private:
    XClient x_;
};

class NoTrayStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualXDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(display.name().empty());
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(x.ok());
        environment.insert("DISPLAY", QString::fromStdString(display.name()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());  // no StatusNotifierWatcher on it
        environment.insert("XDG_DATA_HOME", QString::fromStdString(temp / "data"));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(temp / "config"));
        environment.remove("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(3000);
        }
    }

    QStringList arguments(QStringList extra = {}) const {
        return extra + QStringList{"--filter-socket", QString::fromStdString(temp / "no-filter.sock"),
                                   "--filter-config", QString::fromStdString(temp / "no-filter.json")};
    }
    /// Another launch of the program, run to its end; its exit code.
    int launchAgain(QStringList extra = {}) {
        QProcess again;
        again.setProcessEnvironment(environment);
        return runServing(again, QUORVEL_PROGRAM, arguments(std::move(extra)));
    }
    bool shown() { return processEventsUntil([&] { return x.shownWindow().has_value(); }); }
    bool onTopNow(xcb_window_t window) {
        const auto stack = x.stack();
        return !stack.empty() && stack.back() == window && x.state(window).viewable;
    }
    bool onTop(xcb_window_t window) {
        return processEventsUntil([&] {
            const auto stack = x.stack();
            return !stack.empty() && stack.back() == window && x.state(window).viewable;
        });
    }

    VirtualXDisplay display;
    XView x{display.name()};
    PrivateBus bus;
    TempFolder temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess app;
};

TEST_F(NoTrayStartTest, TheWindowOpensAtStartAndASecondLaunchBringsItBack) {
    app.setProcessEnvironment(environment);
    app.start(QUORVEL_PROGRAM, arguments());
    ASSERT_TRUE(shown()) << app.readAllStandardError().toStdString();
    const xcb_window_t window = *x.shownWindow();
    // An ordinary window, managed like any other: not a popup that takes the pointer.
    EXPECT_FALSE(x.state(window).overrideRedirect);

    // Closed by its close button, it goes; the program keeps running.
    x.close(window);
    ASSERT_TRUE(processEventsUntil([&] { return !x.shownWindow(); }));
    processEventsUntil([] { return false; }, 0.3);
    ASSERT_EQ(app.state(), QProcess::Running);

    // Launched again (from a terminal, or from the applications menu), it comes back on top.
    const xcb_window_t cover = x.mapCover();
    EXPECT_EQ(launchAgain(), 0);
    ASSERT_TRUE(shown());
    EXPECT_TRUE(onTop(*x.shownWindow()));
    // Covered again and launched again: raised, not closed.
    x.raise(cover);
    ASSERT_FALSE(onTopNow(*x.shownWindow()));
    EXPECT_EQ(launchAgain({"--open-window"}), 0);
    EXPECT_TRUE(onTop(*x.shownWindow()));
    EXPECT_EQ(launchAgain(), 0);
    EXPECT_TRUE(onTop(*x.shownWindow())) << "a second launch without a tray never closes the window";

    // A tray that appears later gets the icon.
    const xcb_window_t tray = x.becomeTray();
    EXPECT_TRUE(processEventsUntil([&] { return x.dockRequested(tray); }));
    EXPECT_EQ(app.state(), QProcess::Running);
}

}  // namespace
}  // namespace quorvel::test
