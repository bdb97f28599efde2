/*
 * Puts the Profiles page's questions to the user through Qt dialogs. The name prompt blocks in its
 * own event loop and hands the answer back as a return value, while the file and colour choosers
 * take a callback that delivers the answer later. Whatever such a callback touches must therefore
 * stay alive for as long as its dialog is open.
 */
#include "main/preferences/profiles/ProfilesPrompter.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/preferences/ProgramChooser.h"
#include "main/shell/screen/TextScale.h"
#include "main/shell/screen/WindowOnScreen.h"

namespace quorvel::preferences {

std::optional<QString> QtProfilesPrompter::askText(QWidget* parent, const QString& message,
                                                   const QString& informative, const QString& initial) {
    QDialog dialog(parent);
    dialog.setWindowTitle(message);
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(message);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    auto* info = new QLabel(informative);
    info->setTextFormat(Qt::PlainText);  // may quote a profile's name
    info->setWordWrap(true);
    auto* field = new QLineEdit(initial);
    field->setFixedWidth(shell::TextScale::px(240));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(field);
    layout->addWidget(buttons);
    field->selectAll();
    shell::WindowOnScreen::keep(dialog);
    // Escape and closing the window count as a cancel too. OK on an emptied field returns an empty
    // string rather than nullopt, so judging blank names is left to the caller.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

void QtProfilesPrompter::beep() { QApplication::beep(); }

void QtProfilesPrompter::chooseFiles(QWidget* parent, const QString& startFolder,
                                     std::function<void(QStringList)> done) {
    chooseProgramFiles(parent, QStringLiteral("Choose Applications"), startFolder, std::move(done));
}

void QtProfilesPrompter::chooseColor(QWidget* parent, const QColor& initial, std::function<void(QColor)> done) {
    // Lives on the heap because open() returns at once and a local dialog would be destroyed with
    // this call; WA_DeleteOnClose frees it once it closes.
    auto* dialog = new QColorDialog(initial, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    shell::WindowOnScreen::keep(*dialog);
    // colorSelected is emitted when the user accepts, so a cancel leaves done uncalled.
    QObject::connect(dialog, &QColorDialog::colorSelected, dialog, [done = std::move(done)](const QColor& color) {
        done(color);
    });
    dialog->open();
}

}  // namespace quorvel::preferences
