#pragma once

#include <functional>

#include "main/preferences/PreferencesPane.h"
#include "main/preferences/profiles/ProfileAppsView.h"
#include "main/preferences/profiles/ProfilesDraft.h"
#include "platform/dispatch/Clock.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QToolButton;

namespace quorvel {
class QuorvelStore;
}

class QTimer;

namespace quorvel::preferences {

class ProfileMonitoringView;
class ProfileSidebarModel;
class ProfilesPrompter;

/// The Profiles page: the profile list with add, remove, rename and duplicate, the switch mode,
/// and for the selected profile its monitoring settings or its application list. A draft editor:
/// nothing reaches the store before Apply; Revert and every selection of the page reload it.
class ProfilesPreferencesPane final : public PreferencesPane {
    Q_OBJECT
public:
    /// `store`, `prompter` and `clock` must outlive the pane. `openHelp` may be empty (the help
    /// button is then disabled).
    ProfilesPreferencesPane(QuorvelStore& store, ProfilesPrompter& prompter, const dispatch::Clock& clock,
                            AppIcon icon, std::function<void()> openHelp = {}, QWidget* parent = nullptr);
    ~ProfilesPreferencesPane() override;

    void reloadFromStore() override;

    /// The pane's actions, also reached by its buttons and menus.
    void addProfileClicked();
    void removeProfileClicked();
    void renameSelectedProfile();
    void duplicateSelectedProfile();
    void revertClicked();
    void applyClicked();
    /// Shows "Monitoring" (0) or "Applications" (1).
    void showDetail(int segment);
    /// Shows the selected profile's usage as the store counts it now; every second while the
    /// page is shown.
    void followUsage();

    const ProfilesDraft& draft() const { return draft_; }
    ProfileAppsView& appsView() { return *appsView_; }
    /// The gear menu's items as the button would show them.
    QMenu* buildGearMenu();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildUI();
    void refreshAfterListChange();
    void selectCurrentProfileRow();
    void refreshDetailPanel();

    QuorvelStore& store_;
    ProfilesPrompter& prompter_;
    const dispatch::Clock& clock_;
    std::function<void()> openHelp_;
    ProfilesDraft draft_;

    ProfileSidebarModel* sidebarModel_;
    QComboBox* switchModePopup_;
    QLabel* switchHintLabel_;
    QListView* sidebarTable_;
    QToolButton* addProfileBtn_;
    QToolButton* removeProfileBtn_;
    QToolButton* profileGearBtn_;
    QButtonGroup* detailSegment_;
    QFrame* detailBox_;
    ProfileMonitoringView* monitoringView_;
    ProfileAppsView* appsView_;
    QToolButton* helpBtn_;
    QPushButton* revertBtn_;
    QPushButton* applyBtn_;
    QTimer* usageTimer_;
};

}  // namespace quorvel::preferences
