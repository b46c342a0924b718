#include "CServiceHome.h"

#include "CPasswordHasher.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgConnectOptions.h"
#include "CPgTestServer.h"
#include "CSqlRows.h"

#include <QDateTime>
#include <QSettings>
#include <QtTest>

using tqm_service::CPasswordHasher;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;
using tqm_service::CPgConnectOptions;
using tqm_service::SPermUser;

const char *const CServiceHome::kStation = "test-station";

CServiceHome::CServiceHome(CPgTestServer &pg)
    : m_pg(pg)
{
    qputenv("TQM_PRODUCT_HOME", m_dir.path().toLocal8Bit());
    setSetting(QStringLiteral("station/name"), QLatin1String(kStation));
}

CServiceHome::~CServiceHome()
{
    qunsetenv("TQM_PRODUCT_HOME");
}

void CServiceHome::setSetting(const QString &key, const QVariant &value)
{
    QSettings s(m_dir.path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    s.setValue(key, value);
}

QProcessEnvironment CServiceHome::processEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQM_PRODUCT_HOME"), m_dir.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

QString CServiceHome::section(const QString &profile) const
{
    return profile == QLatin1String(CPermProfile::kBaseName) ? QStringLiteral("perm_mng")
                                                             : QStringLiteral("perm_mng.") + profile;
}

QString CServiceHome::addProfile(const QString &backend, const QVariantMap &extra)
{
    const QString profile = QStringLiteral("%1%2").arg(backend).arg(++m_profiles);
    QSettings s(m_dir.path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    s.beginGroup(section(profile));
    if (backend == QLatin1String("postgres")) {
        const QString database = m_pg.createDatabase();
        if (database.isEmpty())
            return QString();
        s.setValue(QStringLiteral("pg_database"), database);
        s.setValue(QStringLiteral("pg_host"), m_pg.host());
        s.setValue(QStringLiteral("pg_port"), m_pg.port());
        s.setValue(QStringLiteral("pg_user"), m_pg.user());
        s.setValue(QStringLiteral("pg_password"), m_pg.password());
    } else {
        s.setValue(QStringLiteral("sqlite_file"), profile + QStringLiteral(".db"));
    }
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        s.setValue(it.key(), it.value());
    return profile;
}

void CServiceHome::backendRows()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
}

bool CServiceHome::addUser(CPermStore &store, const QString &login, const QString &display,
                           const std::string &password, std::initializer_list<int> groups)
{
    if (!store.open() || !store.addUser(login, display, QDateTime::currentSecsSinceEpoch()))
        return false;
    bool found = false;
    SPermUser user;
    if (!store.userByLogin(login, found, user) || !found)
        return false;
    if (!password.empty()) {
        const CPermProfile &p = store.profile();
        if (!store.setPasswordHash(user.id, CPasswordHasher(p.hashMemoryBytes, p.hashIterations).hash(password)))
            return false;
    }
    for (const int group : groups) {
        if (!store.addMembership(user.id, group))
            return false;
    }
    return true;
}

QVector<QVariantList> CServiceHome::rows(const QString &profile, const QString &sql, const QVariantList &values,
                                         bool *ok)
{
    const CPermProfile p = CPermProfile::load(profile);
    const bool postgres = p.backend == CPermProfile::Backend::Postgres;
    CSqlRows check(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), QStringLiteral("check/") + profile);
    QSqlDatabase &db = check.database();
    if (postgres) {
        CPgConnectOptions::apply(db, p);
    } else {
        db.setDatabaseName(p.sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    QString error;
    const QVector<QVariantList> rows = check.run(sql, values, &error);
    if (!error.isEmpty())
        qWarning("check %s", qPrintable(error));
    if (ok)
        *ok = error.isEmpty();
    return rows;
}

bool CServiceHome::exec(const QString &profile, const QString &sql)
{
    bool ok = false;
    rows(profile, sql, QVariantList(), &ok);
    return ok;
}

QVariantList CServiceHome::query(const QString &profile, const QString &sql, const QVariantList &values)
{
    QVariantList first;
    for (const QVariantList &row : rows(profile, sql, values))
        first << row.value(0);
    return first;
}

QByteArray CServiceHome::dump(const QString &profile, const QString &table)
{
    QByteArray all;
    for (const QVariantList &row : rows(profile, QStringLiteral("SELECT * FROM ") + table, {})) {
        for (const QVariant &value : row)
            all += value.toByteArray() + '\n';
    }
    return all;
}

QVariant CServiceHome::scalar(const QString &profile, const QString &sql, const QVariantList &values)
{
    const QVariantList rows = query(profile, sql, values);
    return rows.isEmpty() ? QVariant() : rows.first();
}
