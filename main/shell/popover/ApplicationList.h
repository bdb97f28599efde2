#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/dispatch/Clock.h"

class QLabel;
class QMenu;
class QWidget;

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

class AppIconCache;
class SparklineView;

/// The popover's lower half: the sort menu on the list's header line, the search row, the table
/// of applications with its empty-list label, the footer, and the live speed strip's contents.
/// The popover lays the pieces out (the progress row and the banner sit between the search row
/// and the table) and drives them; this class fills them from the store and acts through it.
class ApplicationList final : public QObject {
    Q_OBJECT
public:
    /// `clock` says when a blocked attempt was recent (tests pass virtual time). The list asks
    /// `icons` again for its rows when the desktop entries are read (it takes `onIndexReady`).
    ApplicationList(QuorvelStore& store, AppIconCache& icons, QObject* parent = nullptr,
                    const dispatch::Clock& clock = dispatch::SystemClock::shared());
    ~ApplicationList() override;

    // The pieces, created once; the popover takes them into its layout.
    QWidget* sortMenu() const;
    QWidget* searchRow() const;
    QWidget* tableArea() const;
    QWidget* footer() const;

    /// The speed labels and sparkline of the popover's speed strip, refreshed with the list.
    void attachSpeedStrip(QLabel* download, QLabel* upload, SparklineView* sparkline);

    /// Shares the table's `width` between its two columns: the traffic column as drawn (at the
    /// popover's scale), the names the rest, less a scroll bar's room.
    void fitColumns(int width);

    /// Live figures and the rows, from the store, keeping scrolling and the row under the mouse.
    void refreshAppsOnly();
    /// The sort and timeframe menus' selection and titles.
    void syncMenus(bool filteringOn);

    bool isSearchVisible() const;
    /// Hiding the row also clears the query.
    void setSearchVisible(bool visible);
    void focusSearch();
    /// Selects and scrolls to the first row whose name starts with `c` (case-insensitive).
    void typeAheadSelect(QChar c);

    /// The gear menu's "Sort apps by" items: every mode by title, the current one checked.
    void fillSortMenu(QMenu& submenu);

    /// The footer's analytics button; without a handler the button is disabled.
    void setOpenAnalytics(std::function<void()> handler);
    /// Where "Show in File Manager" turns when no file manager shows the file itself.
    void setOpenFolder(std::function<void(const std::string& folder)> handler);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace quorvel::shell
