/*
 * Resolves a file path to the canonical path of a program. executableForFile takes an absolute
 * path and checks it directly or, for a regular file with the suffix desktop, first reads the
 * entry's command and finds its program. Both routes end in executable(), so a result named an
 * executable regular file when it was checked.
 */
#include "main/preferences/profiles/AppFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "main/shell/popover/DesktopEntry.h"

namespace quorvel::preferences {

namespace {

// Desktop entries are a few kilobytes; a bigger file named .desktop is not read whole.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

std::optional<std::string> executable(const QFileInfo& info) {
    const QString real = info.canonicalFilePath();
    if (real.isEmpty()) return std::nullopt;
    const QFileInfo target(real);
    // Folders usually carry the execute bit too, so isExecutable() alone would let them through.
    if (!target.isFile() || !target.isExecutable()) return std::nullopt;
    return real.toStdString();
}

std::optional<std::string> programOfEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.read(kMaxEntryBytes);
    const auto entry = shell::DesktopEntry::parse(std::string_view(bytes.constData(), bytes.size()));
    if (!entry || entry->exec.empty()) return std::nullopt;
    const auto arguments = shell::DesktopEntry::execArguments(entry->exec);
    if (!arguments) return std::nullopt;
    const auto program = shell::DesktopEntry::program(*arguments);
    if (!program) return std::nullopt;
    const QString name = QString::fromStdString(*program);
    // A name with a slash is a path and skips the PATH lookup: /opt/tool goes on to the check,
    // while bin/tool has no base folder and gives none.
    if (name.contains(u'/')) {
        const QFileInfo info(name);
        return info.isAbsolute() ? executable(info) : std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) return std::nullopt;
    return executable(QFileInfo(found));
}

}  // namespace

std::optional<std::string> executableForFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isAbsolute()) return std::nullopt;
    if (info.suffix() == QLatin1String("desktop") && info.isFile()) return programOfEntry(path);
    return executable(info);
}

}  // namespace quorvel::preferences
