#pragma once

#include "main/engines/AlertPresenter.h"

namespace quorvel::shell {

/// Engine alerts as modal message boxes.
class QtAlertPresenter final : public engines::AlertPresenter {
public:
    std::size_t runModal(const engines::Alert& alert) override { return runModalWithCheckBox(alert).button; }
    engines::AlertAnswer runModalWithCheckBox(const engines::Alert& alert) override;
};

}  // namespace quorvel::shell
