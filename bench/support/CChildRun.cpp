/*
 * Runs one program to its end while the caller blocks, and turns a timeout, a crash or a nonzero
 * exit code into an empty string with a message.
 */
#include "CChildRun.h"

#include <QProcess>

namespace {

const int kTimeoutMs = 60000;

} // namespace

QString CChildRun::output(const QString &program, const QStringList &args, QString *error)
{
    QProcess process;
    process.start(program, args);
    // A program that could not be started also ends up here, since the wait fails at once.
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        // Collects the killed process before the QProcess goes out of scope.
        process.waitForFinished();
        *error = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // The helper's warnings are noise on success, the diagnosis on failure.
        *error = QStringLiteral("%1 failed with exit code %2: %3")
                     .arg(program)
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}
