/*
 * Keeps the last check date and the skipped release's tag in an INI file through QSettings. A
 * getter yields nothing unless the stored value is a string, and a setter calls sync at once
 * instead of leaving the write to Qt's event loop.
 */
#include "main/shell/update/UpdateDefaults.h"

#include <QDateTime>

#include "platform/files/XdgPaths.h"

namespace quorvel::shell {

SettingsUpdateDefaults::SettingsUpdateDefaults(const std::string& path)
    : settings_(QString::fromStdString(path), QSettings::IniFormat) {}

std::string SettingsUpdateDefaults::defaultPath() { return files::XdgPaths().configHome() + "/Quorvel/Quorvel.conf"; }

std::optional<Date> SettingsUpdateDefaults::lastCheckDate() const {
    const QVariant value = settings_.value(kLastCheckKey);
    // A missing key gives an invalid QVariant, which fails this test too.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return Date::fromUnixTime(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0);
}

void SettingsUpdateDefaults::setLastCheckDate(Date date) {
    // The cast drops anything finer than the milliseconds the text can hold: 1.2345 seconds
    // becomes 1234.
    const auto milliseconds = static_cast<qint64>(date.unixTime() * 1000.0);
    settings_.setValue(kLastCheckKey, QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODateWithMs));
    settings_.sync();
}

std::optional<std::string> SettingsUpdateDefaults::skippedVersion() const {
    const QVariant value = settings_.value(kSkippedVersionKey);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void SettingsUpdateDefaults::setSkippedVersion(const std::string& tag) {
    settings_.setValue(kSkippedVersionKey, QString::fromStdString(tag));
    settings_.sync();
}

}  // namespace quorvel::shell
