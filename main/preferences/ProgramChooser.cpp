/*
 * Builds the folder lists for choosing program files and opens the chooser itself, a window-modal
 * dialog that owns itself and hands its result to a callback.
 */
#include "main/preferences/ProgramChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "main/shell/screen/WindowOnScreen.h"

namespace quorvel::preferences {

namespace {

/// The applications folders, the user's first and the system's last.
QStringList applicationFolders() {
    // Keeps Qt's order, which puts the user's folder first; applicationsFolder relies on that when
    // it takes the front entry.
    QStringList existing;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        if (QDir(folder).exists()) existing << folder;
    }
    return existing;
}

}  // namespace

QList<QUrl> programPlaces() {
    QList<QUrl> places;
    QStringList folders = applicationFolders();
    folders << QString::fromLatin1(kProgramsFolder) << QStringLiteral("/opt");
    for (const QString& folder : folders) {
        // The application folders have passed this test already; here it drops /usr/bin or /opt on
        // a system without them.
        if (QDir(folder).exists()) places << QUrl::fromLocalFile(folder);
    }
    return places;
}

QString applicationsFolder() {
    const QStringList folders = applicationFolders();
    return folders.isEmpty() ? QString::fromLatin1(kProgramsFolder) : folders.front();
}

void chooseProgramFiles(QWidget* parent, const QString& title, const QString& startFolder,
                        std::function<void(QStringList)> done) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, startFolder);
    // Nothing holds the dialog once this function returns, so closing it, confirmed or not, must
    // free it, along with the callback stored in its connection.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setSidebarUrls(programPlaces());
    dialog->setWindowModality(Qt::WindowModal);
    shell::WindowOnScreen::keep(*dialog);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [done = std::move(done)](const QStringList& files) { done(files); });
    dialog->open();
}

}  // namespace quorvel::preferences
