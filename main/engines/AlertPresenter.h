#pragma once

#include <string>
#include <vector>

namespace quorvel::engines {

/// A modal alert with one or more buttons, shown by the user interface on behalf of an engine.
struct Alert {
    enum class Style { informational, warning };
    Style style = Style::informational;
    std::string messageText;
    std::string informativeText;
    /// In order; the first is the default button. Never empty.
    std::vector<std::string> buttons;
    /// The title of a check box under the text ("Do not ask again"); none when empty.
    std::string checkBox = {};

    friend bool operator==(const Alert&, const Alert&) = default;
};

/// The answer of an alert that ended without any of its buttons: Escape, its window closed, the
/// program quitting. It is none of the choices the buttons offer.
inline constexpr std::size_t kAlertDismissed = static_cast<std::size_t>(-1);

/// The user's answer to an alert.
struct AlertAnswer {
    /// The index of the button chosen, or `kAlertDismissed`.
    std::size_t button = 0;
    /// Whether the alert's check box was ticked when it closed.
    bool checkBoxOn = false;
};

/// Brings the application to the front and runs an alert. Main queue only.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    /// Returns when the user has answered: the index of the button chosen, or `kAlertDismissed`.
    virtual std::size_t runModal(const Alert& alert) = 0;
    /// The same for an alert whose check box matters. A presenter that cannot show one reports it
    /// unticked.
    virtual AlertAnswer runModalWithCheckBox(const Alert& alert) { return {runModal(alert), false}; }
};

}  // namespace quorvel::engines
