#include "CPermStore.h"

#include "CFaceChanges.h"
#include "CLibpq.h"
#include "CPgConnectOptions.h"
#include "CSchemaMigrations.h"
#include "CStatementWatchdog.h"
#include "CStoreGeneration.h"
#include "CStoreProbe.h"

#include "pub_utility_api/COwnerOnlyFiles.h"
#include "pub_utility_api/CProductHome.h"
#include "pub_utility_api/CTrustedFile.h"


#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <QVersionNumber>


namespace tqm_service {

namespace {

// The last column takes the station as its value.
const char *const kUserColumns =
    "id, login_name, display_name, password_hash, disabled, valid_until, failures,"
    " locked_until, locked_by_admin, any_station, any_station <> 0 OR EXISTS"
    " (SELECT 1 FROM user_stations s WHERE s.user_id = users.id AND s.station = ?)";

// SQLite opens a file it may not write read-only without a word; the first
// write then fails with a bare "attempt to write a readonly database", and a
// folder it may not write fails the write-ahead log. On a station the usual
// cause is a store that belongs to another account: say whose it is.
QString accessProblem(const QString &file)
{
    const QString suffixes[] = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    for (const QString &suffix : suffixes) {
        const QFileInfo info(file + suffix);
        if (info.exists() && !info.isWritable())
            return QStringLiteral("the store file %1 belongs to %2:%3 and is not writable by this "
                                  "process: the station's programs must run as an account that may "
                                  "write the store and its folder")
                .arg(info.canonicalFilePath(), info.owner(), info.group());
    }
    const QFileInfo dir(QFileInfo(file).absolutePath());
    if (!dir.isWritable())
        return QStringLiteral("the folder %1 of the store belongs to %2:%3 and is not writable by "
                              "this process: the station's programs must run as an account that may "
                              "write the store and its folder")
            .arg(dir.canonicalFilePath(), dir.owner(), dir.group());
    return QString();
}

// The store and the journals SQLite keeps beside it: none may be a link or
// a file another account planted. identity, when asked, names the store.
QString trustProblem(const QString &file, tqm_public::CTrustedFile::SIdentity *identity)
{
    using tqm_public::CTrustedFile;
    std::string why = CTrustedFile::problem(QFile::encodeName(file).toStdString(), identity);
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (why.empty())
            why = CTrustedFile::problem(QFile::encodeName(file + QLatin1String(suffix)).toStdString());
    }
    return QString::fromLocal8Bit(why.c_str());
}

SPermUser userFromRow(const QSqlQuery &q)
{
    SPermUser u;
    u.id = q.value(0).toLongLong();
    u.loginName = q.value(1).toString();
    u.displayName = q.value(2).toString();
    u.passwordHash = q.value(3).toString().toLatin1();
    u.disabled = q.value(4).toInt() != 0;
    u.validUntil = q.value(5).toLongLong();
    u.failures = q.value(6).toInt();
    u.lockedUntil = q.value(7).toLongLong();
    u.lockedByAdmin = q.value(8).toInt() != 0;
    u.anyStation = q.value(9).toInt() != 0;
    u.atStation = q.value(10).toBool();
    return u;
}

QVector<SPermGroup> groupsFromJson(const QString &json)
{
    QVector<SPermGroup> groups;
    const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8()).array();
    for (const QJsonValue &row : rows) {
        const QJsonArray fields = row.toArray();
        SPermGroup group{fields.at(0).toInt(), fields.at(1).toString(), {}};
        const QJsonArray permissions = fields.at(2).toArray();
        for (const QJsonValue &permission : permissions)
            group.permissions.append(permission.toString());
        groups.append(group);
    }
    return groups;
}


// A statement the server ended at its statement_timeout or lock_timeout.
bool endedByServerTimeout(const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    return state == QLatin1String("57014") || state == QLatin1String("55P03");
}

// The clock of this process in milliseconds since the epoch.
qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

QVariant CPermStore::text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QVariant CPermStore::bytes(const QByteArray &value)
{
    return value.isNull() ? QVariant(QByteArray("")) : QVariant(value);
}

QVariant CPermStore::nullable(qint64 value)
{
    return value ? QVariant(value) : QVariant(QVariant::LongLong);
}

CPermStore::CPermStore(const QString &profileName, const QString &connectionName)
    : m_connection(connectionName)
    , m_warnings(new SServerWarnings)
{
    m_profile.name = profileName;
}

CPermStore::~CPermStore()
{
    close();
}

QSqlDatabase CPermStore::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool CPermStore::waitingToRetry() const
{
    return (m_probe && !m_probe->answered())
        || (m_lastFailedOpen.isValid() && m_lastFailedOpen.elapsed() < m_retryDelayMs);
}

void CPermStore::amendIfCutOff(const QString &sql, const QVariantList &values)
{
    if (m_timedOut && m_probe)
        m_probe->amend(sql, values);
}

void CPermStore::probeUntilAnswered()
{
    close();
    if (m_profile.backend == CPermProfile::Backend::Postgres && !m_probe)
        m_probe.reset(new CStoreProbe(m_profile, m_connection + QStringLiteral("/probe")));
}

bool CPermStore::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && database().isOpen();
}

void CPermStore::close()
{
    // The driver goes before the kept statements: closing the connection
    // frees them on the server, where Qt would otherwise free each with a
    // round trip of its own, and warn for each on a connection that broke.
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
    m_statements.clear();
    m_inTransaction = false;
}

bool CPermStore::open(OpenMode mode)
{
    if (isOpen())
        return true;
    if (m_probe && m_probe->answered())
        m_probe.reset();
    // m_error still tells why the last attempt failed.
    if (waitingToRetry())
        return false;
    m_profile = CPermProfile::load(m_profile.name);
    const bool postgres = m_profile.backend == CPermProfile::Backend::Postgres;
    QElapsedTimer connecting;
    connecting.start();
    bool opened = openConnection(mode);
    // A server that takes the whole connect timeout hangs as one that lets a
    // statement run past the bound does.
    m_timedOut = !opened && postgres && connecting.elapsed() >= m_profile.storeTimeoutMs;
    if (opened) {
        QSqlDatabase db = database();
        // The connection's own statements are bounded as every other; making
        // a schema (permctl init, an upgrade) is given longer.
        const int bound = mode == OpenMode::Create ? qMax(m_profile.storeTimeoutMs, kSchemaBoundMs)
                                                   : m_profile.storeTimeoutMs;
        const quint64 ticket = armWatchdog(bound);
        opened = (!postgres || (checkGeneration(db) && readServerClock(db)))
            && CSchemaMigrations::apply(db, postgres, mode == OpenMode::Create, m_error);
        m_timedOut = ticket && CStatementWatchdog::instance().disarm(ticket);
        if (m_timedOut) {
            opened = false;
            m_error = QStringLiteral("%1 did not answer within %2 ms while the connection was set up")
                          .arg(where())
                          .arg(bound);
        } else if (!opened) {
            m_error = QStringLiteral("%1: %2").arg(where(), m_error);
        }
    }
    if (!opened) {
        close();
        if (m_timedOut)
            probeUntilAnswered();
        // The first try again comes soon, so that a blip or a promotion
        // costs little; the later ones slow down to store_retry_ms.
        m_retryDelayMs = qMin(m_retryDelayMs == 0 ? kFirstRetryMs : 2 * m_retryDelayMs, m_profile.storeRetryMs);
        m_lastFailedOpen.start();
        return false;
    }
    m_retryDelayMs = 0;
    m_lastFailedOpen.invalidate();
    return true;
}

QString CPermStore::where() const
{
    return m_profile.backend == CPermProfile::Backend::Postgres
        ? QStringLiteral("PostgreSQL database %1 on %2:%3")
              .arg(m_profile.pgDatabase, m_profile.pgHost)
              .arg(m_profile.pgPort)
        : m_profile.sqliteFile;
}

bool CPermStore::openConnection(OpenMode mode)
{
    // The driver may differ from the last attempt when the settings changed,
    // and no statement of a connection that closed under us may be kept.
    close();
    const bool postgres = m_profile.backend == CPermProfile::Backend::Postgres;
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        m_error = QStringLiteral("Qt SQL driver %1 is not available").arg(driver);
        return false;
    }
    // The settings say where the store is and how to reach it.
    const std::string settings = tqm_public::CProductHome::settingsFile();
    m_error = QString::fromLocal8Bit(tqm_public::CTrustedFile::problem(settings).c_str());
    if (!m_error.isEmpty())
        return false;
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    tqm_public::CTrustedFile::SIdentity store;
    if (postgres) {
        if (!m_profile.refusal.isEmpty()) {
            m_error = m_profile.refusal;
            return false;
        }
        CPgConnectOptions::apply(db, m_profile);
    } else {
        const QString file = m_profile.sqliteFile;
        if (mode == OpenMode::Create) {
            // SQLite gives the -wal and -shm files the mode of the store's.
            // A new file is made without following a link (O_EXCL): what
            // is checked below is what was there before.
            using tqm_public::COwnerOnlyFiles;
            const COwnerOnlyFiles::Access access = COwnerOnlyFiles::configuredAccess();
            const QString dir = QFileInfo(file).absolutePath();
            if (!COwnerOnlyFiles::makeFolder(dir.toStdString(), access)
                || !COwnerOnlyFiles::makeFile(file.toStdString(), access)) {
                m_error = QStringLiteral("cannot create the store %1").arg(file);
                return false;
            }
        }
        m_error = trustProblem(file, &store);
        if (!m_error.isEmpty())
            return false;
        if (mode == OpenMode::Existing && !QFileInfo::exists(file)) {
            m_error = QStringLiteral("no store at %1: `permctl init` makes one").arg(file);
            return false;
        }
        // Before SQLite opens it, so that a store the process may not write
        // is named with its owner rather than failing later.
        m_error = accessProblem(file);
        if (!m_error.isEmpty())
            return false;
        // mode=rw: SQLite never makes a file that went missing meanwhile.
        db.setDatabaseName(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(m_profile.sqliteBusyTimeoutMs));
    }
    if (!db.open()) {
        m_error = db.lastError().text();
        return false;
    }
    if (postgres) {
        *m_warnings = SServerWarnings();
        return CLibpq::watchWarnings(db, m_warnings.get());
    }
    QSqlQuery q(db);
    // The failure count relies on UPDATE ... RETURNING.
    if (!q.exec(QStringLiteral("SELECT sqlite_version()")) || !q.next()) {
        m_error = q.lastError().text();
        return false;
    }
    const QVersionNumber version = QVersionNumber::fromString(q.value(0).toString());
    q.finish();
    if (version < QVersionNumber(3, 35)) {
        m_error = QStringLiteral("SQLite %1 is too old: 3.35 or newer is needed").arg(version.toString());
        return false;
    }
    // With write-ahead logging NORMAL is safe: the file never gets corrupt,
    // and a commit is durable from the next checkpoint on; a power cut
    // before it may lose the latest commits. It spares a sync per commit.
    if (!useWriteAheadLog(db) || !setUp(db, QStringLiteral("PRAGMA synchronous=NORMAL"))
        || !setUp(db, QStringLiteral("PRAGMA foreign_keys=ON")))
        return false;
    // SQLite opened the files by name: the same checks again, now that the
    // journals exist, and the store is still the file checked before.
    tqm_public::CTrustedFile::SIdentity opened;
    m_error = trustProblem(m_profile.sqliteFile, &opened);
    if (m_error.isEmpty() && opened != store)
        m_error = QStringLiteral("the store %1 was replaced while it was opened").arg(m_profile.sqliteFile);
    return m_error.isEmpty();
}

bool CPermStore::setUp(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    m_error = q.lastError().text();
    return false;
}

bool CPermStore::useWriteAheadLog(QSqlDatabase &db)
{
    // Switching a file to WAL needs an exclusive lock, for which SQLite does
    // not wait: stations that open a new store together retry for as long as
    // the busy timeout. A file in WAL mode already answers at once.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next()) {
            if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
                return true;
            m_error = QStringLiteral("the store %1 cannot use write-ahead logging").arg(m_profile.sqliteFile);
            return false;
        }
        if (waited.elapsed() >= m_profile.sqliteBusyTimeoutMs) {
            m_error = q.lastError().text();
            return false;
        }
        QThread::msleep(10);
    }
}

bool CPermStore::query(const QString &sql, const QVariantList &values, const Reader &read)
{
    return execute(sql, values, read, nullptr);
}

bool CPermStore::queryOnce(const QString &sql, const QVariantList &values, const Reader &read)
{
    return execute(sql, values, read, nullptr, false);
}

bool CPermStore::run(const QString &sql, const QVariantList &values, int *rowsAffected)
{
    return execute(sql, values, Reader(), rowsAffected);
}

bool CPermStore::execute(const QString &sql, const QVariantList &values, const Reader &read, int *rowsAffected,
                         bool retry)
{
    if (!isOpen()) {
        m_error = QStringLiteral("the store is not open");
        return false;
    }
    if (attempt(sql, values, read, rowsAffected))
        return true;
    // QPSQL reports a connection that broke as closed. Outside a transaction
    // nothing was lost with it, so the statement is tried once more on a new
    // connection; inside one the transaction is gone and the call fails, as
    // does a statement that may have committed before the break (queryOnce).
    // A statement cut off by the watchdog is not tried again: the store did
    // not answer, and the call must end within its bound.
    const bool lost = retry && m_profile.backend == CPermProfile::Backend::Postgres && !m_inTransaction
        && !m_timedOut && !database().isOpen();
    // A server that let a statement run past the bound is not tried again
    // by the calls: they answer at once until the probe finds it answering.
    if (m_timedOut) {
        probeUntilAnswered();
        return false;
    }
    close();
    if (!lost || !open())
        return false;
    if (attempt(sql, values, read, rowsAffected))
        return true;
    close();
    return false;
}

bool CPermStore::attempt(const QString &sql, const QVariantList &values, const Reader &read, int *rowsAffected)
{
    // Armed before the statement is prepared: on a fresh connection the
    // driver's PREPARE is a round trip of its own.
    const quint64 ticket = armWatchdog(m_profile.storeTimeoutMs);
    const int warned = m_warnings->count;
    QSqlQuery *q = statement(sql, !values.isEmpty());
    ++m_statementsRun;
    bool ok = false;
    if (q && values.isEmpty()) {
        ok = q->exec(sql);
    } else if (q) {
        for (int i = 0; i < values.size(); ++i)
            q->bindValue(i, values.at(i));
        ok = q->exec();
    }
    m_timedOut = ticket && CStatementWatchdog::instance().disarm(ticket);
    if (m_timedOut) {
        ok = false;
        m_error = QStringLiteral("the store did not answer within %1 ms").arg(m_profile.storeTimeoutMs);
    } else if (ticket && m_warnings->count != warned) {
        // Committed on the primary alone: a failover would lose it, so the
        // caller is told -1 and the calls wait for a probe that commits.
        m_timedOut = true;
        ok = false;
        m_error = QStringLiteral("the server did not confirm the commit: %1").arg(m_warnings->last);
    } else if (!ok && q && ticket && endedByServerTimeout(q->lastError())) {
        // The server's statement or lock timeout, set short of the bound:
        // the call waited nearly the bound, and the next would wait as long.
        m_timedOut = true;
        m_error = q->lastError().text();
    } else if (ok) {
        if (read)
            read(*q);
        if (rowsAffected)
            *rowsAffected = q->numRowsAffected();
    } else if (q) {
        m_error = q->lastError().text();
    }
    if (q)
        q->finish();
    return ok;
}

bool CPermStore::prepare(const QString &sql)
{
    if (!isOpen()) {
        m_error = QStringLiteral("the store is not open");
        return false;
    }
    const quint64 ticket = armWatchdog(m_profile.storeTimeoutMs);
    const bool prepared = statement(sql, true) != nullptr;
    if (ticket && CStatementWatchdog::instance().disarm(ticket)) {
        m_timedOut = true;
        m_error = QStringLiteral("the store did not answer within %1 ms").arg(m_profile.storeTimeoutMs);
        probeUntilAnswered();
        return false;
    }
    return prepared;
}

QSqlQuery *CPermStore::statement(const QString &sql, bool withValues)
{
    auto kept = m_statements.find(sql);
    if (kept != m_statements.end())
        return &kept.value();
    QSqlQuery fresh(database());
    // Rows are read once, in order: SQLite's then come without a cache
    // of the whole result, which QSQLITE keeps for a query that may go
    // back. QPSQL would read a forward-only result row by row, where a
    // broken connection shows only after the statement ran, and the
    // retry would no longer see it.
    if (m_profile.backend == CPermProfile::Backend::Sqlite)
        fresh.setForwardOnly(true);
    // QPSQL prepares on the server, where BEGIN and COMMIT cannot be; a
    // statement without values is sent as it is.
    if (withValues && !fresh.prepare(sql)) {
        m_error = fresh.lastError().text();
        return nullptr;
    }
    return &m_statements.insert(sql, fresh).value();
}

quint64 CPermStore::armWatchdog(int ms)
{
    if (m_profile.backend != CPermProfile::Backend::Postgres || !QSqlDatabase::contains(m_connection))
        return 0;
    return CLibpq::armWatchdog(database(), ms);
}

bool CPermStore::checkGeneration(QSqlDatabase &db)
{
    // The timeline is the first part of the name of the current WAL file:
    // a promotion starts a new one, so the promoted standby is ahead of the
    // primary it replaced, which shares its system identifier.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT CAST(system_identifier AS TEXT), pg_walfile_name(pg_current_wal_lsn())"
                               " FROM pg_control_system()"))
        || !q.next()) {
        m_error = q.lastError().text();
        return false;
    }
    const QString system = q.value(0).toString();
    bool numeric = false;
    const qint64 timeline = q.value(1).toString().left(8).toLongLong(&numeric, 16);
    q.finish();
    if (!numeric || system.isEmpty() || system.contains(QRegularExpression(QStringLiteral("[^0-9]")))) {
        m_error = QStringLiteral("%1 named no system identifier and timeline").arg(where());
        return false;
    }
    CStoreGeneration newest(system);
    if (!newest.read(m_error))
        return false;
    if (timeline < newest.timeline()) {
        m_error = QStringLiteral("%1 is behind the newest server of this store seen here: system %2 on timeline %3,"
                                 " the newest on timeline %4. An old primary came back after a failover: it is"
                                 " refused (docs/deployment-postgresql.md, fencing an old primary)")
                      .arg(where(), system)
                      .arg(timeline)
                      .arg(newest.timeline());
        return false;
    }
    return timeline == newest.timeline() || newest.write(timeline, m_error);
}

QString CPermStore::deadlineGuard()
{
    return QStringLiteral("CAST(CASE WHEN clock_timestamp() <= to_timestamp(CAST(? AS BIGINT) / 1000.0) THEN '1'"
                          " ELSE 'past the bound of its call, which was answered -1' END AS INTEGER) = 1");
}

QVariant CPermStore::deadline() const
{
    // The server stops short of the bound by what the answer needs to come
    // back and by how far off the comparison of the clocks may be.
    const qint64 margin = qMin(100, m_profile.storeTimeoutMs / 10) + m_clockUncertaintyMs;
    return wallMs() + m_serverClockOffsetMs + m_profile.storeTimeoutMs - margin;
}

bool CPermStore::readServerClock(QSqlDatabase &db)
{
    QSqlQuery q(db);
    const qint64 before = wallMs();
    if (!q.exec(QStringLiteral("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)")) || !q.next()) {
        m_error = q.lastError().text();
        return false;
    }
    const qint64 after = wallMs();
    m_serverClockOffsetMs = q.value(0).toLongLong() - (before + after) / 2;
    m_clockUncertaintyMs = (after - before + 1) / 2;
    return true;
}

bool CPermStore::transact(const std::function<bool()> &work)
{
    if (m_inTransaction)
        return work();
    const bool postgres = m_profile.backend == CPermProfile::Backend::Postgres;
    // IMMEDIATE takes SQLite's write lock at once, so that a second process
    // waits for the busy timeout instead of failing on a lock upgrade.
    if (!run(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    m_inTransaction = true;
    const bool done = work() && run(QStringLiteral("COMMIT"));
    // A failing statement closed the connection, which ended the transaction.
    if (!done && isOpen()) {
        const QString error = m_error;
        run(QStringLiteral("ROLLBACK"));
        m_error = error;
    }
    m_inTransaction = false;
    return done;
}

int CPermStore::schemaVersion()
{
    int version = -1;
    if (!query(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version"), {},
               [&](QSqlQuery &q) { version = q.next() ? q.value(0).toInt() : -1; }))
        return -1;
    return version;
}

bool CPermStore::readUsers(const QString &where, const QVariantList &values, QVector<SPermUser> &out,
                           bool withGroups)
{
    out.clear();
    const bool groupsHere = withGroups && m_profile.backend == CPermProfile::Backend::Postgres;
    const QString columns = groupsHere ? userRowColumns() : QLatin1String(kUserColumns);
    const bool ok = query(QStringLiteral("SELECT %1 FROM users %2 ORDER BY id").arg(columns, where),
                          QVariantList{m_profile.station} + values, [&](QSqlQuery &q) {
                              while (q.next())
                                  out.append(groupsHere ? userFromRowWithGroups(q) : userFromRow(q));
                          });
    if (!ok || !withGroups || groupsHere)
        return ok;
    for (SPermUser &user : out) {
        if (!userGroups(user.id, user.groups))
            return false;
    }
    return true;
}

QString CPermStore::userRowColumns()
{
    // The groups in the same round trip, as JSON: an array of
    // [id, name, [permission, ...]] ordered by id.
    return QLatin1String(kUserColumns)
        + QLatin1String(", (SELECT json_agg(json_build_array(g.id, g.name, COALESCE((SELECT json_agg(p.permission"
                        " ORDER BY p.permission) FROM group_permissions p WHERE p.group_id = g.id), '[]'::json))"
                        " ORDER BY g.id) FROM user_groups g JOIN memberships m ON m.group_id = g.id"
                        " WHERE m.user_id = users.id)");
}

SPermUser CPermStore::userFromRowWithGroups(const QSqlQuery &q)
{
    SPermUser user = userFromRow(q);
    user.groups = groupsFromJson(q.value(kUserRowColumns - 1).toString());
    return user;
}

bool CPermStore::findUser(const QString &name, Match &match, SPermUser &user)
{
    QVector<SPermUser> found;
    if (!readUsers(QStringLiteral("WHERE login_name = ?"), {name}, found, true))
        return false;
    if (found.isEmpty()
        && !readUsers(QStringLiteral("WHERE display_name = ? AND display_name <> ''"), {name}, found, true))
        return false;
    match = found.isEmpty() ? Match::NotFound : found.size() == 1 ? Match::Found : Match::Ambiguous;
    if (match == Match::Found)
        user = found.first();
    return true;
}

bool CPermStore::userByLogin(const QString &login, bool &found, SPermUser &user)
{
    QVector<SPermUser> list;
    if (!readUsers(QStringLiteral("WHERE login_name = ?"), {login}, list))
        return false;
    found = !list.isEmpty();
    if (found)
        user = list.first();
    return true;
}

bool CPermStore::setPasswordHash(qint64 userId, const QByteArray &hash)
{
    return transact([&] {
        return run(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                   {QString::fromLatin1(hash), userId});
    });
}

bool CPermStore::userGroups(qint64 userId, QVector<SPermGroup> &groups)
{
    groups.clear();
    // One statement: a login needs the groups and their permissions at once.
    return query(QStringLiteral("SELECT g.id, g.name, p.permission FROM user_groups g"
                                " JOIN memberships m ON m.group_id = g.id"
                                " LEFT JOIN group_permissions p ON p.group_id = g.id"
                                " WHERE m.user_id = ? ORDER BY g.id, p.permission"),
                 {userId}, [&](QSqlQuery &q) {
                     while (q.next()) {
                         const int id = q.value(0).toInt();
                         if (groups.isEmpty() || groups.last().id != id)
                             groups.append({id, q.value(1).toString(), {}});
                         if (!q.value(2).isNull())
                             groups.last().permissions.append(q.value(2).toString());
                     }
                 });
}

QString CPermStore::auditInsert(const QString &code)
{
    return QStringLiteral("INSERT INTO audit (at_ms, station, user_name, name_length, action, note, actor, user_id,"
                          " login_name, code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, %1) RETURNING id")
        .arg(code);
}

QVariantList CPermStore::auditValues(const SAuditEntry &e)
{
    return {e.atMs, text(e.station), bytes(e.userName.left(kMaxAuditName)), e.nameLength, e.action,
            bytes(e.note.left(kMaxAuditNote)), text(e.actor), nullable(e.userId),
            e.userId ? QVariant(e.loginName) : QVariant(QVariant::String)};
}

bool CPermStore::appendAudit(const SAuditEntry &e, qint64 *id)
{
    QString sql = auditInsert(QStringLiteral("?"));
    QVariantList values = auditValues(e) << e.code;
    if (m_profile.backend == CPermProfile::Backend::Postgres) {
        sql += QStringLiteral(", ") + deadlineGuard();
        values << deadline();
    }
    return query(sql, values,
                 [&](QSqlQuery &q) {
                     if (id)
                         *id = q.next() ? q.value(0).toLongLong() : 0;
                 });
}

bool CPermStore::setAuditCode(qint64 id, int code)
{
    if (m_profile.backend != CPermProfile::Backend::Postgres)
        return run(QStringLiteral("UPDATE audit SET code = ? WHERE id = ?"), {code, id});
    if (run(QStringLiteral("UPDATE audit SET code = ? WHERE id = ? AND ") + deadlineGuard(), {code, id, deadline()}))
        return true;
    amendIfCutOff(QStringLiteral("UPDATE audit SET code = -1 WHERE id = ?"), {id});
    return false;
}

bool CPermStore::addUser(const QString &login, const QString &display, qint64 now)
{
    return transact([&] {
        return run(QStringLiteral("INSERT INTO users (login_name, display_name, created_at) VALUES (?, ?, ?)"),
                   {login, text(display), now});
    });
}

bool CPermStore::removeUser(qint64 userId)
{
    return transact([&] {
        return run(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId}) && CFaceChanges(*this).record(userId);
    });
}

bool CPermStore::setDisabled(qint64 userId, bool disabled)
{
    return transact([&] {
        return run(QStringLiteral("UPDATE users SET disabled = ? WHERE id = ?"), {disabled ? 1 : 0, userId})
            && CFaceChanges(*this).record(userId);
    });
}

bool CPermStore::setDisplayName(qint64 userId, const QString &display)
{
    return transact([&] {
        return run(QStringLiteral("UPDATE users SET display_name = ? WHERE id = ?"), {text(display), userId});
    });
}

bool CPermStore::lockUser(qint64 userId, qint64 until)
{
    return transact([&] {
        return until ? run(QStringLiteral("UPDATE users SET locked_until = ? WHERE id = ?"), {until, userId})
                     : run(QStringLiteral("UPDATE users SET locked_by_admin = 1 WHERE id = ?"), {userId});
    });
}

bool CPermStore::unlockUser(qint64 userId)
{
    return transact([&] {
        return run(QStringLiteral("UPDATE users SET locked_by_admin = 0, locked_until = NULL, failures = 0"
                                  " WHERE id = ?"),
                   {userId});
    });
}

bool CPermStore::setValidUntil(qint64 userId, qint64 until)
{
    return transact([&] {
        return run(QStringLiteral("UPDATE users SET valid_until = ? WHERE id = ?"), {nullable(until), userId})
            && CFaceChanges(*this).record(userId);
    });
}

bool CPermStore::setStations(qint64 userId, bool any, const QStringList &stations)
{
    return transact([&] {
        if (!run(QStringLiteral("UPDATE users SET any_station = ? WHERE id = ?"), {any ? 1 : 0, userId})
            || !run(QStringLiteral("DELETE FROM user_stations WHERE user_id = ?"), {userId}))
            return false;
        for (const QString &station : stations) {
            if (!run(QStringLiteral("INSERT INTO user_stations (user_id, station) VALUES (?, ?)"),
                     {userId, station}))
                return false;
        }
        return CFaceChanges(*this).record(userId);
    });
}

bool CPermStore::users(QVector<SPermUser> &out)
{
    if (!readUsers(QString(), {}, out))
        return false;
    // Both lists come ordered by user id: one pass pairs them, whatever the
    // number of users.
    int at = 0;
    const auto userAt = [&](qint64 id) -> SPermUser * {
        while (at < out.size() && out[at].id < id)
            ++at;
        return at < out.size() && out[at].id == id ? &out[at] : nullptr;
    };
    if (!query(QStringLiteral("SELECT user_id, station FROM user_stations ORDER BY user_id, station"), {},
               [&](QSqlQuery &q) {
                   while (q.next()) {
                       if (SPermUser *u = userAt(q.value(0).toLongLong()))
                           u->stations.append(q.value(1).toString());
                   }
               }))
        return false;
    at = 0;
    return query(QStringLiteral("SELECT m.user_id, g.id, g.name, p.permission FROM memberships m"
                                " JOIN user_groups g ON g.id = m.group_id"
                                " LEFT JOIN group_permissions p ON p.group_id = g.id"
                                " ORDER BY m.user_id, g.id, p.permission"),
                 {}, [&](QSqlQuery &q) {
                     while (q.next()) {
                         SPermUser *u = userAt(q.value(0).toLongLong());
                         if (!u)
                             continue;
                         const int id = q.value(1).toInt();
                         if (u->groups.isEmpty() || u->groups.last().id != id)
                             u->groups.append({id, q.value(2).toString(), {}});
                         if (!q.value(3).isNull())
                             u->groups.last().permissions.append(q.value(3).toString());
                     }
                 });
}

bool CPermStore::addGroup(int id, const QString &name, const QStringList &permissions)
{
    return transact([&] {
        return run(QStringLiteral("INSERT INTO user_groups (id, name) VALUES (?, ?)"), {id, name})
            && insertPermissions(id, permissions);
    });
}

bool CPermStore::insertPermissions(int id, const QStringList &permissions)
{
    for (const QString &permission : permissions) {
        if (!run(QStringLiteral("INSERT INTO group_permissions (group_id, permission) VALUES (?, ?)"),
                 {id, permission}))
            return false;
    }
    return true;
}

bool CPermStore::removeGroup(int id)
{
    return transact([&] { return run(QStringLiteral("DELETE FROM user_groups WHERE id = ?"), {id}); });
}

bool CPermStore::setGroupPermissions(int id, const QStringList &permissions)
{
    return transact([&] {
        return run(QStringLiteral("DELETE FROM group_permissions WHERE group_id = ?"), {id})
            && insertPermissions(id, permissions);
    });
}

bool CPermStore::readPermissions(QVector<SPermGroup> &groups)
{
    // The groups and their permissions both come ordered by group id.
    int at = 0;
    return query(QStringLiteral("SELECT group_id, permission FROM group_permissions ORDER BY group_id, permission"),
                 {}, [&](QSqlQuery &q) {
                     while (q.next()) {
                         const int id = q.value(0).toInt();
                         while (at < groups.size() && groups[at].id < id)
                             ++at;
                         if (at < groups.size() && groups[at].id == id)
                             groups[at].permissions.append(q.value(1).toString());
                     }
                 });
}

bool CPermStore::groups(QVector<SPermGroup> &out)
{
    out.clear();
    return query(QStringLiteral("SELECT id, name FROM user_groups ORDER BY id"), {},
                 [&](QSqlQuery &q) {
                     while (q.next())
                         out.append({q.value(0).toInt(), q.value(1).toString(), {}});
                 })
        && readPermissions(out);
}

bool CPermStore::addMembership(qint64 userId, int groupId)
{
    return transact([&] {
        return run(QStringLiteral("INSERT INTO memberships (user_id, group_id) VALUES (?, ?)"), {userId, groupId});
    });
}

bool CPermStore::removeMembership(qint64 userId, int groupId)
{
    return transact([&] {
        return run(QStringLiteral("DELETE FROM memberships WHERE user_id = ? AND group_id = ?"), {userId, groupId});
    });
}

bool CPermStore::userStations(qint64 userId, QStringList &stations)
{
    stations.clear();
    return query(QStringLiteral("SELECT station FROM user_stations WHERE user_id = ? ORDER BY station"), {userId},
                 [&](QSqlQuery &q) {
                     while (q.next())
                         stations.append(q.value(0).toString());
                 });
}

bool CPermStore::lastLogin(qint64 userId, qint64 &at)
{
    at = 0;
    return query(QStringLiteral("SELECT MAX(started_at) FROM sessions WHERE user_id = ?"), {userId},
                 [&](QSqlQuery &q) {
                     if (q.next())
                         at = q.value(0).toLongLong();
                 });
}

} // namespace tqm_service
