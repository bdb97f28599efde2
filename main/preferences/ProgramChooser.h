#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace quorvel::preferences {

/// Where this system keeps programs and the desktop entries that start them, for a file chooser's
/// side bar: the user's applications folder, the system's, /usr/bin and /opt (those that exist).
QList<QUrl> programPlaces();

/// Where a chooser of applications starts: the user's applications folder when it exists, else the
/// system's, else /usr/bin.
QString applicationsFolder();

/// Where a chooser of programs such as servers and command-line tools starts.
inline constexpr const char* kProgramsFolder = "/usr/bin";

/// Opens a chooser of existing files on `parent`'s window, starting in `startFolder` with the
/// program places in its side bar, and returns at once; `done` runs with the chosen paths only when
/// the user confirms.
void chooseProgramFiles(QWidget* parent, const QString& title, const QString& startFolder,
                        std::function<void(QStringList)> done);

}  // namespace quorvel::preferences
