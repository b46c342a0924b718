#ifndef CPGPAIR_H
#define CPGPAIR_H

#include <QString>
#include <QTemporaryDir>

// A primary and its synchronous standby on loopback, made and driven by
// tools/pgtest.sh, for the faults the recovery benchmark makes: both are
// stopped and removed with this object.
class CPgPair
{
public:
    CPgPair();
    ~CPgPair();
    CPgPair(const CPgPair &) = delete;
    CPgPair &operator=(const CPgPair &) = delete;

    // Starts the primary, then the standby it waits for on every commit.
    bool start();
    // The primary's connection file ([postgres] host, port, user, password).
    QString primaryConnection() const { return m_primary + QStringLiteral("/connection.ini"); }
    int primaryPort() const;
    int standbyPort() const;

    // pgtest.sh's commands: kill (an immediate stop, as a crash), restart,
    // promote.
    bool killPrimary() { return pgtest(QStringLiteral("kill"), m_primary); }
    bool restartPrimary() { return pgtest(QStringLiteral("restart"), m_primary); }
    bool killStandby() { return pgtest(QStringLiteral("kill"), m_standby); }
    bool restartStandby() { return pgtest(QStringLiteral("restart"), m_standby); }
    bool promoteStandby() { return pgtest(QStringLiteral("promote"), m_standby); }
    // Stops (SIGSTOP) or resumes (SIGCONT) the primary's postmaster and
    // every process it started, as a host that hangs.
    bool pausePrimary(bool pause);
    // Ends the server processes of every connection to database on the
    // primary (pg_terminate_backend).
    bool terminateBackends(const QString &database);

    QString lastError() const { return m_error; }

private:
    bool pgtest(const QString &command, const QString &dir, const QString &other = QString());
    static int port(const QString &dir);

    QTemporaryDir m_parent;
    QString m_primary;
    QString m_standby;
    QString m_error;
};

#endif
