/*
 * Connects the key grab to Qt's event loop: the grab works on Qt's own X connection, and the
 * native filter passes it the events that arrive there. filtering_ keeps the filter installed at
 * most once.
 */
#include "main/shell/system/QtX11Hotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace quorvel::shell {

namespace {

xcb_connection_t* qtConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    // Other platforms still answer with an X11 interface object, but one without a connection.
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

QtX11Hotkey::QtX11Hotkey() : grab_(std::make_unique<hotkey::X11KeyGrab>(qtConnection())) {}

QtX11Hotkey::~QtX11Hotkey() { release(); }

hotkey::GrabResult QtX11Hotkey::grab(std::function<void()> pressed) {
    const auto result = grab_->grab(std::move(pressed));
    // The filter goes in only after a successful grab, so a failed one adds no work to Qt's
    // events.
    if (result == hotkey::GrabResult::grabbed && !filtering_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filtering_ = true;
    }
    return result;
}

void QtX11Hotkey::release() {
    grab_->release();
    // The application object may already be gone during shutdown.
    if (filtering_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    filtering_ = false;
}

bool QtX11Hotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The type test must come first, as the cast holds only for xcb events. Returning true keeps
    // the event from Qt.
    return eventType == "xcb_generic_event_t" && grab_->handleEvent(static_cast<const xcb_generic_event_t*>(message));
}

}  // namespace quorvel::shell
