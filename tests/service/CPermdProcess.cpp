/*
 * Sets one profile of a test home to the daemon transport and runs the daemon binary against that
 * home as a child process. The constructor only writes settings and prepares the command; start()
 * launches it and watches standard error for the line that says it serves. What errors() reads
 * gathers in one string, which start() searches too.
 */
#include "CPermdProcess.h"

#include "CServiceHome.h"
#include "CTestAccount.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

namespace {

// A socket path inside the home; on Windows a pipe name of this test run.
QString socketOf(const CServiceHome &home, const QString &profile)
{
#ifdef Q_OS_WIN
    Q_UNUSED(home);
    return QStringLiteral("biwidget-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(profile);
#else
    return QDir(home.path()).absoluteFilePath(QStringLiteral("permd-%1.sock").arg(profile));
#endif
}

} // namespace

CPermdProcess::CPermdProcess(CServiceHome &home, const QString &profile)
    : m_home(home)
    , m_profile(profile)
    , m_socket(socketOf(home, profile))
{
    home.setSetting(home.section(profile) + QStringLiteral("/transport"), QStringLiteral("daemon"));
    home.setSetting(home.section(profile) + QStringLiteral("/daemon_socket"), m_socket);
    // The daemon runs as the test's account; its clients check that.
    if (home.setting(home.section(profile) + QStringLiteral("/daemon_account")).isNull())
        home.setSetting(home.section(profile) + QStringLiteral("/daemon_account"), CTestAccount::ownUser());
    if (home.setting(QStringLiteral("permd/station_group")).isNull())
        home.setSetting(QStringLiteral("permd/station_group"), CTestAccount::ownGroup());
    // Points the child at the same home through TQM_PRODUCT_HOME.
    m_process.setProcessEnvironment(home.processEnvironment());
    m_process.setProgram(QStringLiteral(PERMD));
    m_process.setArguments({QStringLiteral("--profile"), profile});
}

CPermdProcess::~CPermdProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A process under SIGSTOP does not act on SIGTERM until it is continued, so it is resumed
        // before stop().
        resume();
        stop();
    }
}

bool CPermdProcess::start()
{
    // Text of an earlier run would satisfy the search below at once.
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
        // At most 100 ms a turn, so that an exit or the deadline is noticed even when nothing
        // arrives.
        m_process.waitForReadyRead(100);
    }
    return false;
}

QString CPermdProcess::errors()
{
    // Each byte can be read from the process only once, so the pieces are kept.
    m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_errors;
}

void CPermdProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}
