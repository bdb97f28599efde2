#pragma once

#include <QDir>
#include <QString>

namespace quorvel::test {

/// Where a test saves a picture meant to be looked at: the folder QUORVEL_TEST_PICTURES names
/// (made when missing), or else the run's temporary folder, which goes when the run ends. Never
/// the working folder: a run leaves the source tree as it found it.
inline QString picturePath(const QString& name) {
    QString folder = qEnvironmentVariable("QUORVEL_TEST_PICTURES");
    if (folder.isEmpty()) folder = QDir::tempPath();
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

}  // namespace quorvel::test
