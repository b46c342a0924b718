/*
 * Drives two PostgreSQL servers whose folders lie in one temporary folder. Starting, stopping and
 * promoting go through the script, pausing through signals to the processes found in /proc, and
 * ending connections through SQL. start() comes first, since the other calls read the ports, the
 * login and the postmaster's pid from files in those folders. A step that fails answers false and
 * leaves its text in m_error.
 */
#include "CPgPair.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>
#include <sys/types.h>

CPgPair::CPgPair()
    // pgtest.sh makes the folders itself and gives them to the server's owner.
    : m_primary(m_parent.path() + QStringLiteral("/primary"))
    , m_standby(m_parent.path() + QStringLiteral("/standby"))
{
    // Run as root, the servers run as postgres, which must reach their folders.
    QFile::setPermissions(m_parent.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

CPgPair::~CPgPair()
{
    // A process under SIGSTOP cannot act on a stop request, so a primary left paused is resumed
    // first. Both servers are stopped here in the body because m_parent, destroyed after it,
    // removes their folders.
    pausePrimary(false);
    for (const QString &dir : {m_standby, m_primary}) {
        if (QDir(dir).exists())
            pgtest(QStringLiteral("stop"), dir);
    }
}

bool CPgPair::start()
{
    // The standby is made from the primary's folder, so it is tried only once the primary has
    // started.
    return pgtest(QStringLiteral("start"), m_primary, QStringLiteral("deployed"))
        && pgtest(QStringLiteral("standby"), m_standby, m_primary);
}

int CPgPair::primaryPort() const
{
    return port(m_primary);
}

int CPgPair::standbyPort() const
{
    return port(m_standby);
}

int CPgPair::port(const QString &dir)
{
    // A missing file or key gives port 0.
    return QSettings(dir + QStringLiteral("/connection.ini"), QSettings::IniFormat)
        .value(QStringLiteral("postgres/port"))
        .toInt();
}

bool CPgPair::pgtest(const QString &command, const QString &dir, const QString &other)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{command, dir};
    if (!other.isEmpty())
        args << other;
    p.start(QStringLiteral(PGTEST_SH), args);
    // A script that cannot start, runs past two minutes, crashes or exits with another code than 0
    // counts as failed. The merged channels put its error output into the message too.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("pgtest.sh %1: %2").arg(command, QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool CPgPair::pausePrimary(bool pause)
{
    QFile pidFile(m_primary + QStringLiteral("/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no postmaster.pid in %1").arg(m_primary);
        return false;
    }
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    // The postmaster first when stopping, last when resuming, so that it
    // starts no process the loop misses.
    QList<qint64> pids{postmaster};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, the last ')' ends it.
        const QByteArray line = stat.readAll();
        // For "812 (postgres) S 790 ..." the text kept is "S 790 ...", so index 1 is the parent's
        // pid, 790. Only direct children of the postmaster match.
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after.at(1).toLongLong() == postmaster)
            pids << entry.toLongLong();
    }
    if (!pause)
        std::reverse(pids.begin(), pids.end());
    for (const qint64 pid : pids) {
        // A child may have exited since /proc was read, so a failed signal counts only for the
        // postmaster.
        if (::kill(pid_t(pid), pause ? SIGSTOP : SIGCONT) != 0 && pid == postmaster) {
            m_error = QStringLiteral("cannot signal the postmaster %1").arg(postmaster);
            return false;
        }
    }
    return true;
}

bool CPgPair::terminateBackends(const QString &database)
{
    const QSettings connection(primaryConnection(), QSettings::IniFormat);
    bool ok = false;
    {
        // db and q must be gone before removeDatabase(), which would otherwise warn that the
        // connection is still in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pair/terminate"));
        db.setHostName(connection.value(QStringLiteral("postgres/host")).toString());
        db.setPort(connection.value(QStringLiteral("postgres/port")).toInt());
        db.setUserName(connection.value(QStringLiteral("postgres/user")).toString());
        db.setPassword(connection.value(QStringLiteral("postgres/password")).toString());
        db.setDatabaseName(QStringLiteral("postgres"));
        QSqlQuery q(db);
        // The query leaves out its own backend, which would otherwise end itself if database were
        // the one connected to here.
        ok = db.open() && q.prepare(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                                   " WHERE datname = ? AND pid <> pg_backend_pid()"));
        q.addBindValue(database);
        ok = ok && q.exec();
        if (!ok)
            m_error = db.isOpen() ? q.lastError().text() : db.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pair/terminate"));
    return ok;
}
