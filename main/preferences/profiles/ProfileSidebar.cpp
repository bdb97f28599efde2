/*
 * Turns the draft's rows into a Qt list model and paints them. The model keeps a copied list of
 * rows, while names and subtitles are looked up by id at drawing time. A changed name or active
 * profile therefore needs just a repaint, but an added or removed profile needs `rebuild`. The
 * delegate knows nothing of the draft and asks for what it draws through the model's roles.
 */
#include "main/preferences/profiles/ProfileSidebar.h"

#include <QApplication>
#include <QPainter>

#include "main/core/QuorvelStore.h"
#include "main/preferences/profiles/PaneStyle.h"

namespace quorvel::preferences {

ProfileSidebarModel::ProfileSidebarModel(const ProfilesDraft& draft, const QuorvelStore& store, QObject* parent)
    : QAbstractListModel(parent), draft_(draft), store_(store) {}

void ProfileSidebarModel::rebuild() {
    // A model reset makes attached views drop their selection without a selection signal, so the
    // caller has to select the current row again afterwards.
    beginResetModel();
    rows_ = draft_.sidebarRows();
    endResetModel();
}

int ProfileSidebarModel::rowOf(Uuid id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The kind is compared as well because a title row carries a default id, which must not
        // count as a match.
        if (rows_[i].kind == ProfilesDraft::SidebarRow::Kind::profile && rows_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

std::optional<Uuid> ProfileSidebarModel::profileAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return std::nullopt;
    const auto& r = rows_[static_cast<std::size_t>(row)];
    if (r.kind != ProfilesDraft::SidebarRow::Kind::profile) return std::nullopt;
    return r.id;
}

int ProfileSidebarModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ProfileSidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    const bool header = row.kind == ProfilesDraft::SidebarRow::Kind::header;
    // Answered before the profile is looked up, so the delegate can still tell the row's kind when
    // its profile is gone.
    if (role == kindRole) return header ? 0 : 1;
    if (header) return role == Qt::DisplayRole ? QVariant(QString::fromStdString(row.title)) : QVariant();
    const TrafficProfile* profile = draft_.find(row.id);
    // Between a removal in the draft and the next `rebuild`, a row can name a profile that no
    // longer exists. It then yields empty values.
    if (!profile) return {};
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(profile->name);
        // The row may cut the name and its line short: both are whole here.
        case Qt::ToolTipRole:
            return style::plainToolTip(QString::fromStdString(profile->name) + "\n" +
                                       QString::fromStdString(ProfilesDraft::subtitle(*profile, store_.activeProfileID)));
        case subtitleRole: return QString::fromStdString(ProfilesDraft::subtitle(*profile, store_.activeProfileID));
        case activeRole: return profile->id == store_.activeProfileID;
        default: return {};
    }
}

Qt::ItemFlags ProfileSidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Titles stay enabled but lack the selectable flag, which keeps clicks and arrow keys from
    // selecting them.
    return profileAt(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

void ProfileSidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // Both ways out of this method restore the painter, since the view goes on to use it for the
    // next row.
    painter->save();
    const QRect r = option.rect;
    const QPalette& palette = option.palette;
    const bool header = index.data(ProfileSidebarModel::kindRole).toInt() == 0;
    if (header) {
        painter->setFont(style::sized(option.font, 11, QFont::DemiBold));
        painter->setPen(style::secondaryText(palette));
        painter->drawText(r.adjusted(6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        painter->restore();
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) painter->fillRect(r, palette.color(QPalette::Highlight));
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    painter->setRenderHint(QPainter::Antialiasing);
    const bool active = index.data(ProfileSidebarModel::activeRole).toBool();
    painter->setPen(Qt::NoPen);
    painter->setBrush(active ? style::systemGreen() : style::systemRed());
    const double dot = 9 * shell::TextScale::factor();
    painter->drawEllipse(QRectF(r.left() + 6, r.center().y() - dot / 2 + 0.5, dot, dot));

    // The text starts after the dot, so it moves right as the text scale grows. At factor 1 the
    // dot is 9 wide and the text begins 6 + 9 + 8 = 23 pixels from the row's left edge.
    const int left = r.left() + 6 + qRound(dot) + 8;
    const int width = r.right() - 4 - left;
    const QFont nameFont = style::sized(option.font, 13, QFont::Medium);
    // Measured with the very font that is painted; with other metrics the elided text could
    // overrun the row.
    const QFontMetrics nameMetrics(nameFont);
    painter->setFont(nameFont);
    painter->setPen(text);
    const QRect nameRect(left, r.top() + 3, width, nameMetrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop,
                      nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));

    const QFont subFont = style::sized(option.font, 10);
    const QFontMetrics subMetrics(subFont);
    painter->setFont(subFont);
    painter->setPen(selected ? text : style::secondaryText(palette));
    // `bottom()` is the last pixel row inside the name's rectangle, so adding 2 leaves one free
    // pixel row between the lines.
    const QRect subRect(left, nameRect.bottom() + 2, width, subMetrics.height());
    painter->drawText(subRect, Qt::AlignLeft | Qt::AlignTop,
                      subMetrics.elidedText(index.data(ProfileSidebarModel::subtitleRole).toString(),
                                            Qt::ElideRight, width));
    painter->restore();
}

QSize ProfileSidebarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const bool header = index.data(ProfileSidebarModel::kindRole).toInt() == 0;
    // Both heights grow with the text scale, because `paint` places two lines of scaled text in a
    // profile row and one in a title row.
    return {style::scaled(190), style::scaled(header ? 20 : 38)};
}

}  // namespace quorvel::preferences
