// POSIX: the server's processes are signalled by id.
#include "CPgOwnServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <signal.h>
#include <sys/types.h>

CPgOwnServer::CPgOwnServer()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bi-pgown.XXXXXX"));
    dir.setAutoRemove(false);
    m_dir = dir.path();
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(QStringLiteral(PGTEST_SH), {QStringLiteral("start"), m_dir});
    m_started = start.waitForFinished(120000) && start.exitCode() == 0;
    QFile pid(m_dir + QStringLiteral("/data/postmaster.pid"));
    if (m_started && pid.open(QIODevice::ReadOnly))
        m_pid = pid.readLine().trimmed().toLongLong();
    m_server.reset(new CPgTestServer(m_started ? m_dir + QStringLiteral("/connection.ini") : QString()));
}

CPgOwnServer::~CPgOwnServer()
{
    resume();
    m_server.reset();
    QProcess::execute(QStringLiteral(PGTEST_SH), {QStringLiteral("stop"), m_dir});
}

QString CPgOwnServer::unavailableReason() const
{
    if (!m_started || m_pid <= 0)
        return QStringLiteral("the test's own PostgreSQL server did not start (tools/pgtest.sh)");
    return m_server->unavailableReason();
}

bool CPgOwnServer::pause()
{
    return signalAll(SIGSTOP);
}

bool CPgOwnServer::resume()
{
    return signalAll(SIGCONT);
}

bool CPgOwnServer::signalAll(int signal)
{
    if (m_pid <= 0)
        return false;
    // The postmaster first, so that it starts no process while its children
    // are being stopped.
    bool ok = ::kill(pid_t(m_pid), signal) == 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so the
        // fields are counted after its closing parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A backend that ended since the folder was listed is no failure.
        if (fields.size() > 1 && fields.at(1).toLongLong() == m_pid)
            ok = (::kill(pid_t(pid), signal) == 0 || errno == ESRCH) && ok;
    }
    return ok;
}
