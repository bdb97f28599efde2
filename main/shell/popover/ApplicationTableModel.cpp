/*
 * Turns each fresh list of rows into the smallest set of model signals that leads from the held
 * list to the new one. An update first drops the rows that left, then appends those that came, and
 * only then reorders if the order still differs. Each step leaves `rows_` in agreement with what
 * the view has just been told, which the view relies on. The read side answers cell queries from
 * `rows_` alone.
 */
#include "main/shell/popover/ApplicationTableModel.h"

#include <unordered_set>

namespace quorvel::shell {

namespace {

bool sameIdentities(const std::vector<AppRow>& a, const std::vector<AppRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id() != b[i].id()) return false;
    }
    return true;
}

}  // namespace

// Held A B C and a new list C A D: B is removed, D is appended to give A C D, and the reorder then
// yields C A D.
void ApplicationTableModel::update(std::vector<AppRow> rows) {
    bool reordered = false;
    if (!sameIdentities(rows_, rows)) {
        // Keyed by views into `rows`, which stay put until it is moved in at the end.
        Positions next;
        next.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) next.emplace(rows[i].id(), static_cast<int>(i));
        removeRowsLeaving(next);
        // Every row left is in `rows`, so only a shorter list has rows to come.
        if (rows_.size() < rows.size()) appendRowsArriving(rows);
        // Same set now; only the order may differ.
        if (!sameIdentities(rows_, rows)) {
            reorderTo(rows, next);
            reordered = true;
        }
    }
    // The kept rows still hold the old figures here. After a reorder the new rows have already
    // been moved in.
    if (!reordered) rows_ = std::move(rows);
    // An empty list has no bottom-right cell to name, so nothing is announced for it.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCountValue - 1));
}

void ApplicationTableModel::removeRowsLeaving(const Positions& next) {
    // From the bottom up, one contiguous run at a time, so the rows above keep their numbers.
    int last = rowCount() - 1;
    // With A B C D E held and A D staying, E goes first as run 4 to 4, then B C as run 1 to 2.
    while (last >= 0) {
        if (next.count(rows_[last].id())) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !next.count(rows_[first - 1].id())) --first;
        // Qt takes an inclusive last row, while `erase` wants one past it.
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

// Copies the arriving rows, because `update` still needs the complete new list afterwards.
void ApplicationTableModel::appendRowsArriving(const std::vector<AppRow>& next) {
    std::unordered_set<std::string_view> present;
    present.reserve(rows_.size());
    for (const AppRow& row : rows_) present.insert(row.id());
    std::vector<AppRow> arriving;
    for (const AppRow& row : next) {
        if (!present.count(row.id())) arriving.push_back(row);
    }
    // An insert of zero rows would announce a last row before the first, which Qt does not allow.
    if (arriving.empty()) return;
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(arriving.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(arriving.begin()), std::make_move_iterator(arriving.end()));
    endInsertRows();
}

void ApplicationTableModel::reorderTo(std::vector<AppRow>& next, const Positions& positions) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the announcement, since listeners may create persistent indexes in answer to it.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        // Old row numbers only make sense against the old `rows_`, so this mapping must be
        // finished before the new rows move in.
        const auto it = positions.find(rows_[old.row()].id());
        after.append(it == positions.end() ? QModelIndex() : createIndex(it->second, old.column()));
    }
    rows_ = std::move(next);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The pointer goes stale with the next `update`.
const AppRow* ApplicationTableModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return nullptr;
    return &rows_[index.row()];
}

int ApplicationTableModel::rowOf(const std::string& appID) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id() == appID) return static_cast<int>(i);
    }
    return -1;
}

int ApplicationTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ApplicationTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCountValue;
}

QVariant ApplicationTableModel::data(const QModelIndex& index, int role) const {
    const AppRow* row = rowAt(index);
    if (!row) return {};
    if (index.column() == appColumn) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return QString::fromStdString(row->entry.name);
            case Qt::ToolTipRole: {
                // The whole name, which the row may have to cut short, and where the program is.
                std::string tip = row->entry.name;
                if (const auto path = row->filePath()) tip += "\n" + *path;
                return QString::fromStdString(tip);
            }
            case Qt::CheckStateRole:
                return row->allowed ? Qt::Checked : Qt::Unchecked;
            default:
                return {};
        }
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(row->counterText());
    if (role == Qt::ToolTipRole) {
        const std::string note = row->unenforcedNote();
        return note.empty() ? QVariant() : QVariant(QString::fromStdString(note));
    }
    return {};
}

Qt::ItemFlags ApplicationTableModel::flags(const QModelIndex& index) const {
    const AppRow* row = rowAt(index);
    if (!row) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // A row that may not be blocked still shows its check state, but the user cannot change it.
    if (index.column() == appColumn && row->canToggle()) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

}  // namespace quorvel::shell
