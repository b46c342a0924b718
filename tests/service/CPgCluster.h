#ifndef CPGCLUSTER_H
#define CPGCLUSTER_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL cluster of a test's own on loopback, made and driven by
// tools/pgtest.sh: a primary, or a streaming standby of one that the
// primary waits for on every commit. Stopped and removed with this object.
class CPgCluster
{
public:
    CPgCluster();
    ~CPgCluster();
    CPgCluster(const CPgCluster &) = delete;
    CPgCluster &operator=(const CPgCluster &) = delete;

    bool start();
    bool startStandbyOf(const CPgCluster &primary);
    bool promote();
    // Stops the server at once, as a crash would.
    bool kill();
    // Starts a killed server again, on its port.
    bool restart();

    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // What pgtest.sh said when a command failed.
    QString lastError() const { return m_error; }

private:
    bool pgtest(const QStringList &args);
    bool readConnection();

    QTemporaryDir m_parent;
    QString m_dir;
    int m_port = 0;
    QString m_user;
    QString m_password;
    QString m_error;
};

#endif
