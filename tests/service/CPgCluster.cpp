/*
 * Drives a PostgreSQL cluster by running pgtest.sh with a command and the cluster's folder, and
 * reads the port, user and password back from connection.ini in that folder. start() or
 * startStandbyOf() comes first, since only these read the connection; promote(), kill() and
 * restart() leave the values as they are.
 */
#include "CPgCluster.h"

#include <QDir>
#include <QProcess>
#include <QSettings>

CPgCluster::CPgCluster()
    // pgtest.sh makes the folder itself and gives it to the server's owner.
    : m_dir(m_parent.path() + QStringLiteral("/cluster"))
{
    // Run as root, the server runs as postgres, which must reach its folder.
    QFile::setPermissions(m_parent.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                               | QFileDevice::ExeOther);
}

CPgCluster::~CPgCluster()
{
    // The script makes the folder, so without it there is no server to stop. This runs before
    // m_parent, as a member, removes the files.
    if (QDir(m_dir).exists())
        pgtest({QStringLiteral("stop"), m_dir});
}

bool CPgCluster::start()
{
    return pgtest({QStringLiteral("start"), m_dir}) && readConnection();
}

bool CPgCluster::startStandbyOf(const CPgCluster &primary)
{
    return pgtest({QStringLiteral("standby"), m_dir, primary.m_dir}) && readConnection();
}

bool CPgCluster::promote()
{
    return pgtest({QStringLiteral("promote"), m_dir});
}

bool CPgCluster::kill()
{
    return pgtest({QStringLiteral("kill"), m_dir});
}

bool CPgCluster::restart()
{
    return pgtest({QStringLiteral("restart"), m_dir});
}

bool CPgCluster::pgtest(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PGTEST_SCRIPT), args);
    // waitForFinished() is also false when the script could not be started, so that case ends here
    // as well.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("pgtest.sh %1: %2").arg(args.first(), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool CPgCluster::readConnection()
{
    const QSettings s(m_dir + QStringLiteral("/connection.ini"), QSettings::IniFormat);
    m_port = s.value(QStringLiteral("postgres/port")).toInt();
    m_user = s.value(QStringLiteral("postgres/user")).toString();
    m_password = s.value(QStringLiteral("postgres/password")).toString();
    // A missing file or key gives 0, which counts as a failure.
    return m_port > 0;
}
