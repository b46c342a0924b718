#ifndef CPGTESTSERVER_H
#define CPGTESTSERVER_H

#include <QString>
#include <QStringList>

// The throw-away PostgreSQL server named by BI_TEST_PG_CONF (an INI file with
// [postgres] host, port, user, password, database of a superuser). Each test
// gets a database of its own, dropped again when this object goes.
class CPgTestServer
{
public:
    CPgTestServer();
    // The server that the INI file conf names, in the same form.
    explicit CPgTestServer(const QString &conf);
    ~CPgTestServer();

    // Why PostgreSQL tests cannot run; empty when they can.
    QString unavailableReason() const { return m_reason; }

    // A new empty database with a unique name; empty on failure.
    QString createDatabase();
    // Runs sql as the superuser in the maintenance database.
    bool exec(const QString &sql);

    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }

private:
    QString m_host;
    int m_port = 0;
    QString m_user;
    QString m_password;
    QString m_database;
    QString m_reason;
    QStringList m_created;
    QString m_connection;
};

// Skips a PostgreSQL test where no server is configured, but fails it on CI,
// which always has one.
#define BI_REQUIRE_PG(server)                                                   \
    do {                                                                        \
        if (!(server).unavailableReason().isEmpty()) {                          \
            if (qEnvironmentVariableIsSet("CI"))                                \
                QFAIL(qPrintable((server).unavailableReason()));                \
            QSKIP(qPrintable((server).unavailableReason()));                    \
        }                                                                       \
    } while (false)

#endif
