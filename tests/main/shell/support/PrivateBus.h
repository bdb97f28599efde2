#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>

#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// A session bus of the test's own: a `dbus-daemon` with no service folders, so nothing is
/// started on demand and a missing peer answers at once. Stopped at the end.
class PrivateBus {
public:
    PrivateBus() {
        const QString config = QString::fromStdString(folder_.file("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        file.close();
        daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"});
        if (!daemon_.waitForStarted(5000)) return;
        while (daemon_.waitForReadyRead(5000)) {
            if (daemon_.canReadLine()) break;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) daemon_.kill();
        daemon_.waitForFinished(1000);
    }

    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    /// A new connection of this process, named `name`.
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

private:
    TempFolder folder_;
    QProcess daemon_;
    QString address_;
};

}  // namespace quorvel::test
