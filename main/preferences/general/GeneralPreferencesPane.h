#pragma once

#include "main/preferences/PreferencesPane.h"
#include "main/preferences/general/GeneralPreferencesModel.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace quorvel::preferences {

class SecondaryTextTint;

/// The General page: launch at login, the tray's speed display, the toggle shortcut, how a
/// blocked connection attempt is signalled and how often, the preset lengths and the billing day.
/// Every control writes its setting at once; the rules live in GeneralPreferencesModel.
class GeneralPreferencesPane final : public PreferencesPane {
    Q_OBJECT

public:
    /// The store and the alert presenter must outlive the pane.
    GeneralPreferencesPane(QuorvelStore& store, engines::AlertPresenter& alerts, GeneralPaneServices services,
                           QWidget* parent = nullptr);

    void reloadFromStore() override;

private:
    void buildUI();
    void connectControls();

    GeneralPreferencesModel model_;

    QCheckBox* openAtLoginCheckbox_ = nullptr;
    QCheckBox* showSpeedCheckbox_ = nullptr;
    QCheckBox* globalHotkeyCheckbox_ = nullptr;
    QLabel* hotkeyNoteLabel_ = nullptr;
    QCheckBox* flashIconCheckbox_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
    QComboBox* soundPopup_ = nullptr;
    QSlider* timeoutSlider_ = nullptr;
    QLabel* timeoutExplainLabel_ = nullptr;
    QComboBox* focusDurationPopup_ = nullptr;
    QComboBox* bypassDurationPopup_ = nullptr;
    QLineEdit* billDayField_ = nullptr;
    SecondaryTextTint* tint_ = nullptr;
};

}  // namespace quorvel::preferences
