#pragma once

#include "main/preferences/PreferencesPane.h"
#include "main/preferences/advanced/AdvancedPreferencesModel.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace quorvel::preferences {

class SecondaryTextTint;

/// The Advanced page: the loopback switches and the list of applications whose loopback traffic
/// always passes, suspension on a session switch, clearing the usage statistics, and the filter
/// service's status with the buttons that activate or remove it. Every change goes to the store at
/// once; the rules live in AdvancedPreferencesModel.
class AdvancedPreferencesPane final : public PreferencesPane {
    Q_OBJECT

public:
    /// The store, the controller and the alert presenter must outlive the pane.
    AdvancedPreferencesPane(QuorvelStore& store, FilterServiceControl& filterService, engines::AlertPresenter& alerts,
                            AdvancedPaneServices services, QWidget* parent = nullptr);

    void reloadFromStore() override;

private:
    void buildUI();
    void connectControls();
    void addWhitelistClicked();

    AdvancedPreferencesModel model_;
    AdvancedPaneServices services_;

    QCheckBox* treatLocalCheckbox_ = nullptr;
    QCheckBox* blockLoopbackCheckbox_ = nullptr;
    QListWidget* whitelistTable_ = nullptr;
    QToolButton* addWhitelistButton_ = nullptr;
    QToolButton* removeWhitelistButton_ = nullptr;
    QCheckBox* showLoopbackCheckbox_ = nullptr;
    QCheckBox* suspendSessionCheckbox_ = nullptr;
    QLabel* firewallStatusLabel_ = nullptr;
    QPushButton* clearStatsButton_ = nullptr;
    QPushButton* authorizeFirewallButton_ = nullptr;
    QPushButton* uninstallHelperButton_ = nullptr;
    SecondaryTextTint* tint_ = nullptr;
};

}  // namespace quorvel::preferences
