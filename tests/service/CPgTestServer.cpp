/*
 * Keeps one administrative connection to the PostgreSQL server that an INI file describes, and
 * uses it to create uniquely named databases and to drop them at the end. The constructor leaves
 * in m_reason why the server cannot be used; when that stays empty, the connection is open.
 * Creating and dropping both go through exec().
 */
#include "CPgTestServer.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

CPgTestServer::CPgTestServer()
    : CPgTestServer(qEnvironmentVariable("BI_TEST_PG_CONF"))
{
}

// The connection name is unique to the object, because Qt replaces a connection when its name is
// added again.
CPgTestServer::CPgTestServer(const QString &conf)
    : m_connection(QStringLiteral("pg-test-admin/") + QUuid::createUuid().toString(QUuid::Id128))
{
    if (conf.isEmpty()) {
        m_reason = QStringLiteral("BI_TEST_PG_CONF is not set: no PostgreSQL server to test against "
                                  "(tools/pgtest.sh start DIR starts one)");
        return;
    }
    QSettings s(conf, QSettings::IniFormat);
    m_host = s.value(QStringLiteral("postgres/host")).toString();
    m_port = s.value(QStringLiteral("postgres/port")).toInt();
    m_user = s.value(QStringLiteral("postgres/user")).toString();
    m_password = s.value(QStringLiteral("postgres/password")).toString();
    m_database = s.value(QStringLiteral("postgres/database"), QStringLiteral("postgres")).toString();
    if (m_host.isEmpty()) {
        m_reason = QStringLiteral("BI_TEST_PG_CONF (%1) names no [postgres] host").arg(conf);
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    db.setHostName(m_host);
    db.setPort(m_port);
    db.setUserName(m_user);
    db.setPassword(m_password);
    db.setDatabaseName(m_database);
    db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    if (!db.open())
        m_reason = QStringLiteral("PostgreSQL of BI_TEST_PG_CONF cannot be reached: ") + db.lastError().text();
}

CPgTestServer::~CPgTestServer()
{
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    for (const QString &name : qAsConst(m_created))
        exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name));
    // The handle is a temporary that is gone by the next line, as removeDatabase() expects no
    // handle in use.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool CPgTestServer::exec(const QString &sql)
{
    // With false, a closed connection is not opened again behind the caller's back.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    qWarning("PostgreSQL: %s", qPrintable(q.lastError().text()));
    return false;
}

QString CPgTestServer::createDatabase()
{
    // Names are made here, never from outside input, so they may be spliced.
    const QString name = QStringLiteral("bi_test_") + QUuid::createUuid().toString(QUuid::Id128);
    if (!exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name)))
        return QString();
    // Noted only once it exists, so the destructor drops just what was made here.
    m_created << name;
    return name;
}
