#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <vector>

#include "main/core/AppEntry.h"
#include "main/preferences/profiles/ProfilesDraft.h"

class QToolButton;

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::preferences {

/// An application's icon, in colour or greyed out for a blocked one.
using AppIcon = std::function<QPixmap(const AppEntry& entry, bool greyedOut)>;

/// The rows of the selected draft profile's application list: a check box (allowed in this
/// profile; fixed for applications that are never blocked) and the icon with the name.
class ProfileAppsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    ProfileAppsModel(ProfilesDraft& draft, QuorvelStore& store, AppIcon icon, QObject* parent = nullptr);

    void setEntries(std::vector<AppEntry> entries);
    const std::vector<AppEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    bool allowed(const AppEntry& entry) const;

    ProfilesDraft& draft_;
    QuorvelStore& store_;
    AppIcon icon_;
    std::vector<AppEntry> entries_;
};

/// The table itself; files dropped on it are handed to `onDropFiles`.
class ProfileAppsTable final : public QTableView {
    Q_OBJECT
public:
    explicit ProfileAppsTable(QWidget* parent = nullptr);
    /// Local files of a drop; returns whether the drop was taken.
    std::function<bool(const QStringList& files)> onDropFiles;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

/// The "Applications" view: the list, "+" (a file chooser) and "−" (remove from the profile).
/// Applications are added as executables or desktop entries, chosen or dropped.
class ProfileAppsView final : public QWidget {
    Q_OBJECT
public:
    ProfileAppsView(ProfilesDraft& draft, QuorvelStore& store, class ProfilesPrompter& prompter, AppIcon icon,
                    std::function<Date()> now, QWidget* parent = nullptr);

    /// Rebuilds the rows for `profile` (the selected draft) from the store's applications.
    void refresh(const TrafficProfile& profile);
    /// Adds the programs `files` stand for to the profile `profileID`, then asks for a refresh.
    /// Files that stand for no program, and applications the rules hide, add nothing.
    void addFiles(Uuid profileID, const QStringList& files);

    ProfileAppsModel& model() { return *model_; }
    ProfileAppsTable& table() { return *table_; }

    /// Where the file chooser starts: the user's application entries, else the system's.
    static QString chooserFolder();

signals:
    void needsRefresh();

private:
    ProfilesDraft& draft_;
    QuorvelStore& store_;
    ProfilesPrompter& prompter_;
    std::function<Date()> now_;
    ProfileAppsModel* model_;
    ProfileAppsTable* table_;
    QToolButton* addAppBtn_;
    QToolButton* removeAppBtn_;
};

}  // namespace quorvel::preferences
