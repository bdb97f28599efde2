#include "main/shell/app/QtAlertPresenter.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace quorvel::shell {

std::unique_ptr<QMessageBox> makeAlertBox(const engines::Alert& alert, std::vector<QAbstractButton*>& buttons) {
    auto box = std::make_unique<QMessageBox>(
        alert.style == engines::Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information, "Quorvel",
        QString::fromStdString(alert.messageText));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    // The informative text can carry paths and error texts from outside: never rich text or links.
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    buttons.clear();
    for (const auto& title : alert.buttons) {
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
        box->setEscapeButton(buttons.back());
    }
    if (!alert.checkBox.empty()) box->setCheckBox(new QCheckBox(QString::fromStdString(alert.checkBox)));
    return box;
}

engines::AlertAnswer QtAlertPresenter::runModalWithCheckBox(const engines::Alert& alert) {
    std::vector<QAbstractButton*> buttons;
    const auto box = makeAlertBox(alert, buttons);
    box->exec();
    const bool ticked = box->checkBox() && box->checkBox()->isChecked();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box->clickedButton() == buttons[i]) return {i, ticked};
    }
    // Ended without an answer (the program is quitting): the last button, which commits least.
    return {buttons.empty() ? 0 : buttons.size() - 1, ticked};
}

}  // namespace quorvel::shell
