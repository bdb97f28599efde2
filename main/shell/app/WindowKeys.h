#pragma once

#include <functional>

class QWidget;

namespace quorvel::shell {

/// The keys every window of the program answers, as desktops have them: Escape and Ctrl+W close
/// the window (it only hides, as its close button does), Ctrl+Q quits the program. A control that
/// uses one of these keys itself (an open list, an editor) still gets it first.
void addWindowKeys(QWidget& window, std::function<void()> quit);

}  // namespace quorvel::shell
