#pragma once

#include <QAbstractNativeEventFilter>
#include <memory>

#include "platform/hotkey/X11KeyGrab.h"

namespace quorvel::shell {

/// The global shortcut on the X display Qt draws on, fed by Qt's native event filter. Without
/// one (offscreen, a Wayland session) every grab is `notPossible`. Main thread only; the
/// application object must exist.
class QtX11Hotkey final : public hotkey::GlobalHotkey, private QAbstractNativeEventFilter {
public:
    QtX11Hotkey();
    ~QtX11Hotkey() override;

    hotkey::GrabResult grab(std::function<void()> pressed) override;
    void release() override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::unique_ptr<hotkey::X11KeyGrab> grab_;
    bool filtering_ = false;
};

}  // namespace quorvel::shell
