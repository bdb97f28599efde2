#pragma once

#include "main/engines/AlertPresenter.h"

class QMessageBox;

namespace quorvel::shell {

/// Engine alerts as modal message boxes.
class QtAlertPresenter final : public engines::AlertPresenter {
public:
    std::size_t runModal(const engines::Alert& alert) override;

    /// Alert texts carry names and messages from outside (a server's error, an update summary):
    /// `box` shows its message and informative text as they are, never as rich text with links.
    static void showTextsPlain(QMessageBox& box);
};

}  // namespace quorvel::shell
