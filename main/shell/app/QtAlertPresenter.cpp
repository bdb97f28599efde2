#include "main/shell/app/QtAlertPresenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace quorvel::shell {

std::size_t QtAlertPresenter::runModal(const engines::Alert& alert) {
    QMessageBox box(alert.style == engines::Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                    "Quorvel", QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    showTextsPlain(box);
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons) buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
        box.setEscapeButton(buttons.back());
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return i;
    }
    // Ended without an answer (the program is quitting): the last button, which commits least.
    return buttons.empty() ? 0 : buttons.size() - 1;
}

void QtAlertPresenter::showTextsPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // The box's own text format does not reach the informative label, which also opens links.
    if (auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel")) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
}

}  // namespace quorvel::shell
