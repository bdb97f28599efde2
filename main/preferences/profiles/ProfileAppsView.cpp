/*
 * Shows a profile's applications in a two-column table and turns check marks, dropped files and
 * the two buttons into changes of the draft. The model holds copies of the rows but asks the store
 * for each check mark when it is drawn, so a toggle needs no new rows. Adding and removing do
 * change the rows: they write to the draft and emit needsRefresh, and the new list appears once
 * refresh() is called with the profile. Dropped and chosen files meet in addFiles(), which takes a
 * profile id because a chooser may answer late.
 */
#include "main/preferences/profiles/ProfileAppsView.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/core/QuorvelStore.h"
#include "main/preferences/ProgramChooser.h"
#include "main/preferences/profiles/AppFile.h"
#include "main/preferences/profiles/PaneStyle.h"
#include "main/preferences/profiles/ProfileAppList.h"
#include "main/preferences/profiles/ProfilesPrompter.h"

namespace quorvel::preferences {

namespace {

constexpr int kIconSize = 18;

// Remote URLs are skipped, so a mixed drop keeps its local files in their order. An empty list
// stands for no data, no URLs and only remote URLs alike, and the drag handlers refuse all three.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) files.append(url.toLocalFile());
    }
    return files;
}

}  // namespace

// ---- Model -------------------------------------------------------------------------------------

ProfileAppsModel::ProfileAppsModel(ProfilesDraft& draft, QuorvelStore& store, AppIcon icon, QObject* parent)
    : QAbstractTableModel(parent), draft_(draft), store_(store), icon_(std::move(icon)) {}

// The rows are swapped between the begin and end calls so that an attached view never works with a
// stale row count. A reset also clears the view's selection.
void ProfileAppsModel::setEntries(std::vector<AppEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int ProfileAppsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int ProfileAppsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

// The store judges the entry against the profile selected in the draft. With none selected nothing
// counts as allowed.
bool ProfileAppsModel::allowed(const AppEntry& entry) const {
    const TrafficProfile* profile = draft_.selected();
    return profile && store_.isAppAllowed(entry.id, profile);
}

QVariant ProfileAppsModel::data(const QModelIndex& index, int role) const {
    // The rows stay until the next setEntries(), so they can still be here when no profile is
    // selected; the cells are then blank.
    if (!index.isValid() || index.row() >= rowCount() || !draft_.selected()) return {};
    const AppEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole) return allowed(entry) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(entry.name);
        // An entry without a path shows its identifier instead.
        case Qt::ToolTipRole: return style::plainToolTip(QString::fromStdString(entry.path.empty() ? entry.id : entry.path));
        case Qt::DecorationRole:
            // An icon, not a pixmap, so the view draws it at its own icon size.
            return icon_ ? QVariant(QIcon(icon_(entry, !allowed(entry)))) : QVariant();
        default: return {};
    }
}

QVariant ProfileAppsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("\u2713") : QStringLiteral("Name");
}

Qt::ItemFlags ProfileAppsModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    const AppEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    // Drops are enabled on every valid cell, including those whose check box is fixed.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (index.column() == 0) {
        flags |= Qt::ItemIsUserCheckable;
        // Without this flag the box is drawn greyed and cannot be toggled. The name column stays
        // enabled whatever allowBlocking says, so the row can still be selected there and removed.
        if (entry.allowBlocking) flags |= Qt::ItemIsEnabled;
        return flags;
    }
    return flags | Qt::ItemIsEnabled;
}

bool ProfileAppsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole || index.row() >= rowCount()) {
        return false;
    }
    const AppEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    // flags() already stops the user from toggling a fixed box, but setData() can also be called
    // directly, so the rule is checked again before the draft is touched.
    if (!entry.allowBlocking || !draft_.selected()) return false;
    // The draft is written before dataChanged goes out, because the view answers that signal by
    // calling data(), which reads the decision back through allowed().
    draft_.setAppAllowed(entry.id, value.toInt() == Qt::Checked);
    // The list is not rebuilt: only this row's box and greyed icon follow the new decision.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 1));
    return true;
}

// ---- Table -------------------------------------------------------------------------------------

ProfileAppsTable::ProfileAppsTable(QWidget* parent) : QTableView(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
}

// The base class is not called: it would decide by the model's own mime types, while here the
// presence of a local file decides.
void ProfileAppsTable::dragEnterEvent(QDragEnterEvent* event) {
    if (localFiles(event->mimeData()).isEmpty()) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ProfileAppsTable::dragMoveEvent(QDragMoveEvent* event) {
    if (localFiles(event->mimeData()).isEmpty()) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ProfileAppsTable::dropEvent(QDropEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    // The order matters: the callback runs only when there are files and a handler is set. If it
    // returns false, as it does with no profile selected, the drop is refused.
    if (files.isEmpty() || !onDropFiles || !onDropFiles(files)) return event->ignore();
    // Copy tells the drag's source to leave its files where they are.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// ---- View --------------------------------------------------------------------------------------

ProfileAppsView::ProfileAppsView(ProfilesDraft& draft, QuorvelStore& store, ProfilesPrompter& prompter, AppIcon icon,
                                 std::function<Date()> now, QWidget* parent)
    : QWidget(parent), draft_(draft), store_(store), prompter_(prompter), now_(std::move(now)) {
    model_ = new ProfileAppsModel(draft_, store_, std::move(icon), this);
    // Created without a parent; adding it to the column layout below makes this widget its owner.
    table_ = new ProfileAppsTable;
    table_->setObjectName("appsTable");
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setIconSize(QSize(style::scaled(kIconSize), style::scaled(kIconSize)));
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row heights are fixed, so they must leave room for the font. At a text scale of 1, a font 15
    // pixels high needs 21 and gets 24, while one 22 pixels high gets 28.
    table_->verticalHeader()->setDefaultSectionSize(std::max(style::scaled(24), table_->fontMetrics().height() + 6));
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table_->horizontalHeader()->resizeSection(0, style::scaled(28));
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->onDropFiles = [this](const QStringList& files) {
        const TrafficProfile* p = draft_.selected();
        if (!p) return false;
        addFiles(p->id, files);
        return true;
    };

    addAppBtn_ = style::squareButton(QStringLiteral("+"), "addAppBtn");
    removeAppBtn_ = style::squareButton(QStringLiteral("\u2212"), "removeAppBtn");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addWidget(addAppBtn_);
    buttons->addWidget(removeAppBtn_);
    buttons->addStretch();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(table_);
    column->addLayout(buttons);

    connect(addAppBtn_, &QToolButton::clicked, this, [this] {
        const TrafficProfile* p = draft_.selected();
        if (!p) return;
        // The chooser answers later; by then the drafts may have been reloaded, so the answer
        // goes to this profile by its id, or nowhere.
        const Uuid id = p->id;
        prompter_.chooseFiles(this, chooserFolder(), [this, id](const QStringList& files) { addFiles(id, files); });
    });
    connect(removeAppBtn_, &QToolButton::clicked, this, [this] {
        // Single selection of whole rows means at most one index here, and none when nothing is
        // selected.
        const QModelIndexList rows = table_->selectionModel()->selectedRows();
        if (rows.isEmpty() || rows.front().row() >= model_->rowCount()) return;
        // The identifier is taken from the model before needsRefresh, since a refresh replaces the
        // rows and may shift them.
        draft_.removeApp(model_->entries()[static_cast<std::size_t>(rows.front().row())].id);
        emit needsRefresh();
    });
}

void ProfileAppsView::refresh(const TrafficProfile& profile) {
    // The resolver is called only for identifiers the store does not know, and only during this
    // call.
    model_->setEntries(profileAppEntries(
        store_.apps, profile, [this](const std::string& id) { return store_.coalescing.describe(id); }, now_()));
}

// Files that give no program are skipped one by one, so a folder among three dropped files does
// not stop the other two. Two files that stand for the same program are both passed on. The draft
// is called and a refresh requested even when no file gave a program.
void ProfileAppsView::addFiles(Uuid profileID, const QStringList& files) {
    std::vector<CoalescedAppInfo> apps;
    for (const QString& file : files) {
        if (const auto program = executableForFile(file)) apps.push_back(store_.coalescing.resolve(*program));
    }
    draft_.addApps(profileID, apps);
    emit needsRefresh();
}

QString ProfileAppsView::chooserFolder() { return applicationsFolder(); }

}  // namespace quorvel::preferences
