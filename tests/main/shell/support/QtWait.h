#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <functional>

namespace quorvel::test {

/// Runs the Qt event loop until `condition` holds, at most `seconds`; whether it came to hold.
inline bool processEventsUntil(const std::function<bool()>& condition, double seconds = 10) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

/// Runs `program` to its end while this thread keeps serving its own D-Bus objects and timers.
/// The exit code, or -1 when it crashed or did not end in time.
inline int runServing(QProcess& process, const QString& program, const QStringList& arguments, double seconds = 20) {
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return -1;
    const bool ended = processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, seconds);
    if (!ended) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace quorvel::test
