#pragma once

#include <QWidget>
#include <functional>

#include "main/preferences/profiles/ProfilesDraft.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace quorvel::preferences {

class ProfilesPrompter;

/// The "Monitoring" view: whether the selected draft profile counts its usage, its data limit,
/// renewal period, warning level and colour, and whether the manual profile menu offers it.
/// Every control writes into the draft only; the view refreshes from the draft in `refresh`.
class ProfileMonitoringView final : public QWidget {
    Q_OBJECT
public:
    ProfileMonitoringView(ProfilesDraft& draft, ProfilesPrompter& prompter, std::function<Date()> now,
                          QWidget* parent = nullptr);

    /// Shows `profile` (the selected draft); "Show in selection menu" only in the manual mode.
    void refresh(const TrafficProfile& profile, ProfileSwitchMode mode);
    /// Shows what `live` (the selected profile as the store has it now) has used so far.
    void showUsage(const TrafficProfile& live);
    /// Ends an edit of the limit field in progress, as leaving the field would.
    void concludeEditing();
    /// The limit field's text, which Apply reads once more.
    QString limitText() const;

signals:
    /// An edit that changes what other controls show (enabled states, the field's format).
    void needsRefresh();

private:
    void build();
    void updateWarningLabel();

    ProfilesDraft& draft_;
    ProfilesPrompter& prompter_;
    std::function<Date()> now_;
    QCheckBox* monitorCheckbox_;
    QLabel* monitorSubHint_;
    QCheckBox* showInMenuCheckbox_;
    QFrame* limitBox_;
    QLineEdit* limitField_;
    QComboBox* limitUnitPopup_;
    QComboBox* renewalPopup_;
    QPushButton* resetNowBtn_;
    QLabel* renewalDescLabel_;
    QSlider* warningSlider_;
    QLabel* warningValueLabel_;
    QToolButton* colorWell_;
    bool editingLimit_ = false;
};

}  // namespace quorvel::preferences
