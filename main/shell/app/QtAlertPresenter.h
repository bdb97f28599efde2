#pragma once

#include <QMessageBox>
#include <memory>
#include <vector>

#include "main/engines/AlertPresenter.h"

namespace quorvel::shell {

/// The message box of an alert, every text plain. `buttons` receives its buttons in the alert's order.
std::unique_ptr<QMessageBox> makeAlertBox(const engines::Alert& alert, std::vector<QAbstractButton*>& buttons);

/// Engine alerts as modal message boxes.
class QtAlertPresenter final : public engines::AlertPresenter {
public:
    std::size_t runModal(const engines::Alert& alert) override { return runModalWithCheckBox(alert).button; }
    engines::AlertAnswer runModalWithCheckBox(const engines::Alert& alert) override;
};

}  // namespace quorvel::shell
