/*
 * Runs permd for a fixture's store. start() first writes the daemon's settings for one profile
 * into the fixture's settings.ini, then launches the program and waits until its stderr says
 * "serving". The destructor stops the process again, so the daemon lives no longer than this
 * object.
 */
#include "CBenchDaemon.h"

#include "CStoreFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// Asks the process to end and kills it if it has not done so within 10 seconds. The last wait
// collects the killed process before QProcess is destroyed.
CBenchDaemon::~CBenchDaemon()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool CBenchDaemon::start(CStoreFixture &fixture, const QString &profile, QString *error)
{
    {
        QSettings s(fixture.home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
        // The base profile owns the plain section; "st001" would get "perm_mng.st001".
        const QString section = profile == QLatin1String("base") ? QStringLiteral("perm_mng")
                                                                 : QStringLiteral("perm_mng.") + profile;
        s.setValue(section + QStringLiteral("/transport"), QStringLiteral("daemon"));
        s.setValue(section + QStringLiteral("/daemon_socket"), fixture.home() + QStringLiteral("/permd.sock"));
        // The daemon runs as the bench's account; its clients check that.
        const passwd *user = getpwuid(geteuid());
        // An account without a passwd entry is written as its numeric id.
        s.setValue(section + QStringLiteral("/daemon_account"),
                   user ? QString::fromLocal8Bit(user->pw_name) : QString::number(geteuid()));
        const group *own = getgrgid(getgid());
        s.setValue(QStringLiteral("permd/station_group"),
                   own ? QString::fromLocal8Bit(own->gr_name) : QString::number(getgid()));
        // Puts the settings on disk before the file's mode is narrowed and permd is launched.
        s.sync();
        // The settings may hold the PostgreSQL password.
        QFile::setPermissions(s.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    m_process.setProgram(QStringLiteral(PERMD));
    m_process.setArguments({QStringLiteral("--profile"), profile});
    m_process.start();
    QByteArray said;
    // Ten seconds in all, in steps of 100 ms so that an early exit is noticed. The output is
    // collected because "serving" may arrive split over two reads, and it becomes the error text
    // on failure.
    const QDeadlineTimer ready(10000);
    while (!said.contains("serving") && !ready.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        said += m_process.readAllStandardError();
    }
    if (!said.contains("serving")) {
        *error = QStringLiteral("permd did not start: ") + QString::fromLocal8Bit(said);
        return false;
    }
    return true;
}
