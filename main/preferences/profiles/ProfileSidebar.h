#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "main/preferences/profiles/ProfilesDraft.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::preferences {

/// The sidebar's rows: section titles (not selectable) and the draft profiles. A profile row
/// holds only the id and reads the draft each time it is drawn; whether it is the one in force
/// is read from the store at that moment.
class ProfileSidebarModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { kindRole = Qt::UserRole + 1, subtitleRole, activeRole };

    ProfileSidebarModel(const ProfilesDraft& draft, const QuorvelStore& store, QObject* parent = nullptr);

    /// Takes the rows from the draft again.
    void rebuild();
    /// The row of the profile `id`, or -1.
    int rowOf(Uuid id) const;
    /// The profile of `row`; none for a header or a row outside the list.
    std::optional<Uuid> profileAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const ProfilesDraft& draft_;
    const QuorvelStore& store_;
    std::vector<ProfilesDraft::SidebarRow> rows_;
};

/// Draws a header as a small secondary title and a profile as a status dot (green while it is
/// the profile in force), its name and its subtitle. Text is drawn as it is, never as markup.
class ProfileSidebarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvel::preferences
