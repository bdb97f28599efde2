#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::notify {

/// A banner for the desktop's notification server.
struct Notice {
    std::string title;
    /// Plain text: the client escapes it for servers that read markup.
    std::string body;
    /// Buttons, in order: the key reported back and the label shown.
    std::vector<std::pair<std::string, std::string>> actions;

    friend bool operator==(const Notice&, const Notice&) = default;
};

/// Posts banners and reports the user's choice of one of their buttons.
class NotificationServer {
public:
    /// Called on the main queue with the key of the button the user chose.
    using ActionHandler = std::function<void(const std::string& actionKey)>;

    virtual ~NotificationServer() = default;
    /// Shows `notice` at once when a notification server answers, else drops it. Main queue; does
    /// not block.
    virtual void post(Notice notice, ActionHandler onAction) = 0;
};

}  // namespace quorvel::notify
