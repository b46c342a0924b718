#include "CPermdProcess.h"

#include "CServiceHome.h"

#include <QDeadlineTimer>
#include <QDir>

#include <grp.h>
#include <signal.h>
#include <unistd.h>

CPermdProcess::CPermdProcess(CServiceHome &home, const QString &profile)
    : m_home(home)
    , m_profile(profile)
    , m_socket(QDir(home.path()).absoluteFilePath(QStringLiteral("permd-%1.sock").arg(profile)))
{
    home.setSetting(home.section(profile) + QStringLiteral("/transport"), QStringLiteral("daemon"));
    home.setSetting(home.section(profile) + QStringLiteral("/daemon_socket"), m_socket);
    if (home.setting(QStringLiteral("permd/station_group")).isNull())
        home.setSetting(QStringLiteral("permd/station_group"), ownGroup());
    m_process.setProcessEnvironment(home.processEnvironment());
    m_process.setProgram(QStringLiteral(PERMD));
    m_process.setArguments({QStringLiteral("--profile"), profile});
}

CPermdProcess::~CPermdProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        resume();
        stop();
    }
}

QString CPermdProcess::ownGroup()
{
    const group *g = getgrgid(getgid());
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(getgid());
}

bool CPermdProcess::start()
{
    m_errors.clear();
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (errors().contains(QStringLiteral("serving profile")))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(100);
    }
    return false;
}

QString CPermdProcess::errors()
{
    m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_errors;
}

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

void CPermdProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}

void CPermdProcess::pause()
{
    signalProcess(m_process, SIGSTOP);
}

void CPermdProcess::resume()
{
    signalProcess(m_process, SIGCONT);
}
