#pragma once

#include <QAbstractTableModel>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "main/shell/popover/ApplicationRows.h"

namespace quorvel::shell {

/// The rows of the popover's application list for its table view: column 0 the application
/// (check box, icon, name), column 1 its traffic (counter and second line).
///
/// The list is refreshed every second. An update with the same applications in the same order
/// only announces changed data; a changed set removes and inserts just the rows that left or came,
/// and a new order moves the persistent indexes with their applications. The model is never reset,
/// so the view keeps its scroll position, current row and the row under the mouse.
class ApplicationTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { appColumn = 0, trafficColumn = 1, columnCountValue = 2 };

    using QAbstractTableModel::QAbstractTableModel;

    void update(std::vector<AppRow> rows);
    const std::vector<AppRow>& rows() const { return rows_; }
    /// The row at `index`, or null outside the list.
    const AppRow* rowAt(const QModelIndex& index) const;
    /// The row of the application `appID`, or -1.
    int rowOf(const std::string& appID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    /// Each application's row in the next list.
    using Positions = std::unordered_map<std::string_view, int>;
    void removeRowsLeaving(const Positions& next);
    void appendRowsArriving(const std::vector<AppRow>& next);
    /// Takes `next`, the rows of now in another order; `positions` are its rows by application.
    void reorderTo(std::vector<AppRow>& next, const Positions& positions);

    std::vector<AppRow> rows_;
};

}  // namespace quorvel::shell
