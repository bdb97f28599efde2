#include "main/shell/app/QtAlertPresenter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace quorvel::shell {

namespace {

// Escape and the window's close button end the box without choosing any of its buttons. (A plain
// message box with several buttons and no escape button ignores both; with one it reports that
// button as if it had been pressed.)
class DismissibleMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};

}  // namespace

std::unique_ptr<QMessageBox> makeAlertBox(const engines::Alert& alert, std::vector<QAbstractButton*>& buttons) {
    std::unique_ptr<QMessageBox> box = std::make_unique<DismissibleMessageBox>(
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
    if (!buttons.empty()) box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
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
    // Escape, the window closed, or the program quitting: none of the buttons' choices.
    return {engines::kAlertDismissed, ticked};
}

}  // namespace quorvel::shell
