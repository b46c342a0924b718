// POSIX: the daemon stopped, paused and resumed by signals.
#include "CPermdProcess.h"

#include <signal.h>

namespace {

// Never to pid 0, which would be the test's own process group.
void signalProcess(const QProcess &process, int sig)
{
    if (process.processId() > 0)
        ::kill(pid_t(process.processId()), sig);
}

} // namespace

void CPermdProcess::stop()
{
    signalProcess(m_process, SIGTERM);
    if (!m_process.waitForFinished(10000))
        kill();
}

void CPermdProcess::pause()
{
    signalProcess(m_process, SIGSTOP);
}

void CPermdProcess::resume()
{
    signalProcess(m_process, SIGCONT);
}
