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

    friend bool operator==(const Alert&, const Alert&) = default;
};

/// Brings the application to the front and runs an alert. Main queue only.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    /// Returns when the user has answered: the index of the button chosen.
    virtual std::size_t runModal(const Alert& alert) = 0;
};

}  // namespace quorvel::engines
