#pragma once

#include <QSize>
#include <QWidget>

namespace quorvel::preferences {

/// One page of the preferences window. The window owns its panes for the life of the program, so
/// a pane keeps its own state (drafts, selection) while another page is shown.
class PreferencesPane : public QWidget {
public:
    using QWidget::QWidget;

    /// Re-reads the store and refreshes every control; the window calls it each time the page is
    /// selected.
    virtual void reloadFromStore() = 0;

    /// Writes a pending draft to the store. Only the Scheduler pane keeps one.
    virtual void commitPendingEdits() {}
};

}  // namespace quorvel::preferences
