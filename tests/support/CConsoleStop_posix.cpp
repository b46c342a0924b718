// POSIX: SIGTERM, as a service manager or kill sends it.
#include "CConsoleStop.h"

#include <QProcess>

void CConsoleStop::prepare(QProcess &)
{
}

bool CConsoleStop::request(QProcess &process)
{
    process.terminate();
    return process.state() != QProcess::NotRunning;
}
