/*
 * Gives a test a temporary product home with its own etc/settings.ini, and fills it with profiles
 * whose stores lie in SQLite or PostgreSQL. The constructor points TQM_PRODUCT_HOME of the whole
 * process at the folder and the destructor unsets it, so homes alive at the same time would
 * disturb each other. addProfile() leads to writeProfile() and returns the profile name that the
 * later calls take. rows() queries a profile's database over a connection of its own, and exec(),
 * query(), dump() and scalar() build on it.
 */
#include "CServiceHome.h"

#include "CPasswordHasher.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgConnectOptions.h"
#include "CPgTestServer.h"
#include "CSqlRows.h"

#include <QDateTime>
#include <QFile>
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

// The QSettings object lives only for this call, so the value is in the file, readable by its
// owner alone, when this returns.
void CServiceHome::setSetting(const QString &key, const QVariant &value)
{
    QSettings s(m_dir.path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    s.setValue(key, value);
    keepPrivate(s);
}

QVariant CServiceHome::setting(const QString &key) const
{
    return QSettings(m_dir.path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat).value(key);
}

void CServiceHome::keepPrivate(QSettings &s)
{
    // The file holds the PostgreSQL password: only its owner may read it, or
    // the service refuses it. QSettings writes a new file each time.
    s.sync();
    // Must follow sync(), which leaves the destructor of s nothing to write that could undo this.
    QFile::setPermissions(s.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QProcessEnvironment CServiceHome::processEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQM_PRODUCT_HOME"), m_dir.path());
    // LC_ALL overrides the other locale variables, so the child does not depend on the machine's
    // language.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Opening a file needs the execute bit on the folders above it, so the home and etc get that as
// well. Call this after the last change of settings: setSetting() and addProfile() narrow the file
// to its owner again through keepPrivate().
void CServiceHome::openToOtherAccounts()
{
    for (const QString &path : {m_dir.path(), m_dir.path() + QStringLiteral("/etc")})
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
    const QString settings = m_dir.path() + QStringLiteral("/etc/settings.ini");
    QFile::setPermissions(settings, QFile::permissions(settings) | QFile::ReadOther);
}

// The base profile has the plain group perm_mng; another one, such as sqlite1, has
// perm_mng.sqlite1.
QString CServiceHome::section(const QString &profile) const
{
    return profile == QLatin1String(CPermProfile::kBaseName) ? QStringLiteral("perm_mng")
                                                             : QStringLiteral("perm_mng.") + profile;
}

// The number comes from one counter for both backends, so a postgres profile added after sqlite1
// is postgres2.
QString CServiceHome::addProfile(const QString &backend, const QVariantMap &extra, Store store)
{
    if (backend == QLatin1String("postgres"))
        return addProfile(m_pg, extra, store);
    const QString profile = QStringLiteral("%1%2").arg(backend).arg(++m_profiles);
    return writeProfile(profile, {{QStringLiteral("sqlite_file"), profile + QStringLiteral(".db")}}, extra, store);
}

QString CServiceHome::addProfile(CPgTestServer &server, const QVariantMap &extra, Store store)
{
    // Made before a number is taken: on failure no section is written, and the empty name tells
    // the caller.
    const QString database = server.createDatabase();
    if (database.isEmpty())
        return QString();
    return writeProfile(QStringLiteral("postgres%1").arg(++m_profiles),
                        {{QStringLiteral("pg_database"), database},
                         {QStringLiteral("pg_host"), server.host()},
                         {QStringLiteral("pg_port"), server.port()},
                         {QStringLiteral("pg_user"), server.user()},
                         {QStringLiteral("pg_password"), server.password()}},
                        extra, store);
}

QString CServiceHome::writeProfile(const QString &profile, QVariantMap values, const QVariantMap &extra,
                                   Store store)
{
    // insert() replaces the value of a key already there, so extra wins: a pg_port in it takes the
    // place of the server's port.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        values.insert(it.key(), it.value());
    QSettings s(m_dir.path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    s.beginGroup(section(profile));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.setValue(it.key(), it.value());
    // The store below is given only the profile's name, so the values go to the file first.
    keepPrivate(s);
    // As permctl init would; a profile whose store cannot be made is still
    // given, for the tests of a store that is down.
    if (store == Store::Create)
        CPermStore(profile, QStringLiteral("create/") + profile).open(CPermStore::OpenMode::Create);
    return profile;
}

// For a test's _data function: the test then runs once for each backend, and the value fits
// addProfile().
void CServiceHome::backendRows()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
}

// The user is looked up again after being added, because the hash and the memberships are stored
// under its id. The first step that fails ends the call, and what was stored before it is not
// taken back. With an empty password no hash is set.
bool CServiceHome::addUser(CPermStore &store, const QString &login, const QString &display,
                           const std::string &password, std::initializer_list<int> groups)
{
    if (!store.open(CPermStore::OpenMode::Create) || !store.addUser(login, display, QDateTime::currentSecsSinceEpoch()))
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

// Goes past CPermStore to the tables themselves, so a test can check what was really stored. An
// error is logged; a caller that must tell it from an empty result passes ok.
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
        // Waits up to 10 s for another connection's lock instead of failing at once.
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

// Only the first column of each row is kept, in the order the rows came.
QVariantList CServiceHome::query(const QString &profile, const QString &sql, const QVariantList &values)
{
    QVariantList first;
    for (const QVariantList &row : rows(profile, sql, values))
        first << row.value(0);
    return first;
}

// Puts each value on a line of its own, so a test can search the whole table for some bytes
// whatever column they are in. The table name is spliced in, as SQL cannot bind a name as a value.
QByteArray CServiceHome::dump(const QString &profile, const QString &table)
{
    QByteArray all;
    for (const QVariantList &row : rows(profile, QStringLiteral("SELECT * FROM ") + table, {})) {
        for (const QVariant &value : row)
            all += value.toByteArray() + '\n';
    }
    return all;
}

// The first column of the first row, or an invalid QVariant when there is no row.
QVariant CServiceHome::scalar(const QString &profile, const QString &sql, const QVariantList &values)
{
    const QVariantList rows = query(profile, sql, values);
    return rows.isEmpty() ? QVariant() : rows.first();
}
