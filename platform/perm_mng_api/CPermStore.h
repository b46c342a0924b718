#ifndef TQM_SERVICE_CPERMSTORE_H
#define TQM_SERVICE_CPERMSTORE_H

#include "CPermProfile.h"
#include "perm_mng_service_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <functional>
#include <memory>

class QSqlDatabase;

namespace tqm_service {

class CStoreProbe;
struct SServerWarnings;

struct SPermGroup
{
    int id = 0;
    QString name;
    QStringList permissions;
};

struct SPermUser
{
    qint64 id = 0;
    QString loginName;
    QString displayName;
    QByteArray passwordHash; // empty: no password set, nobody can log in
    bool disabled = false;
    qint64 validUntil = 0;  // seconds since the epoch; 0: no limit
    int failures = 0;       // consecutive failed password checks
    qint64 lockedUntil = 0; // lock after failures; 0: none
    bool lockedByAdmin = false;
    bool anyStation = true;
    QStringList stations;   // allowed stations when anyStation is false
    bool atStation = false; // may log in at the profile's station
    QVector<SPermGroup> groups; // from findUser and users(): ordered by id, each with its permissions

    // Neither disabled nor past its validity at now (seconds since the epoch).
    bool isActive(qint64 now) const { return !disabled && (validUntil == 0 || validUntil > now); }
};

struct SAuditEntry
{
    qint64 atMs = 0;
    QString station;
    QByteArray userName; // as entered, cut to kMaxAuditName bytes
    int nameLength = 0;  // the length as entered
    QString action;
    int code = 0;
    QByteArray note;
    QString actor; // who made an administrative change; empty for a login
    qint64 userId = 0;   // the account the name resolved to; 0: none
    QString loginName;   // that account's login name
    int count = 1;       // refusals this row stands for (CAuditTrail::appendRefusal)
    qint64 lastMs = 0;   // when the last of them was; 0: there was one
};

// One connection to the user store of a profile, for use on one thread.
// Every statement uses bound parameters and every change runs in a
// transaction or is a single statement, atomic by itself. Each statement
// text is prepared once per connection and kept until the connection
// closes, so that a call costs one round trip per statement. A failing
// statement closes the connection, so that the next open() starts afresh: a
// store that went away is picked up again when it is back. A PostgreSQL
// connection that the server dropped is noticed by the first statement that
// fails on it; outside a transaction that statement is tried once more on a
// new connection, unless it may have committed (queryOnce). No statement
// takes longer than the profile's store timeout: one that does fails, and
// its connection is closed. Methods return false when the store failed;
// lastError() says why.
class PERM_MNG_SERVICE_EXPORT CPermStore
{
public:
    enum class Match { Found, NotFound, Ambiguous };

    static constexpr int kMaxAuditName = 256;
    static constexpr int kMaxAuditNote = 1024;

    CPermStore(const QString &profileName, const QString &connectionName);
    ~CPermStore();
    CPermStore(const CPermStore &) = delete;
    CPermStore &operator=(const CPermStore &) = delete;

    // Existing: the store must be there (an SQLite file, a PostgreSQL
    // database with its schema); Create: it is made when missing, its file
    // and folders with the access the settings ask for
    // (COwnerOnlyFiles::configuredAccess; permctl init).
    enum class OpenMode { Existing, Create };

    // Opens the store when it is closed, reading the profile's settings anew
    // and bringing the schema up to date; a schema newer than this program
    // knows is refused. True when the store is usable.
    bool open(OpenMode mode = OpenMode::Existing);
    bool isOpen() const;
    // True while a failed open is too recent to try again (the pause grows
    // from 100 ms to store_retry_ms while the store stays away), or while a
    // server that let a statement run past the bound (the client's or its
    // own statement or lock timeout), or did not confirm a commit, has not
    // yet committed a probe durably.
    bool waitingToRetry() const;
    void close();
    const CPermProfile &profile() const { return m_profile; }
    QString lastError() const { return m_error; }
    // The store as the profile names it: the SQLite file, or the PostgreSQL
    // database with its server.
    QString where() const;
    int schemaVersion();
    // The statements run on this store since it was made, for the checks
    // that a list costs the same few statements at any size.
    quint64 statementsRun() const { return m_statementsRun; }

    // A login name matches first; else a display name that only one user
    // has. The user comes with the groups: on PostgreSQL in the same round
    // trip.
    bool findUser(const QString &name, Match &match, SPermUser &user);
    bool userByLogin(const QString &login, bool &found, SPermUser &user);
    // PostgreSQL: the columns findUser reads of a row of users (named users
    // in the statement's FROM), its groups among them, for a statement that
    // reads a user with what it does; the profile's station is their one
    // value. userFromRowWithGroups reads the user from the first
    // kUserRowColumns columns.
    static QString userRowColumns();
    static constexpr int kUserRowColumns = 12;
    static SPermUser userFromRowWithGroups(const QSqlQuery &q);

    bool setPasswordHash(qint64 userId, const QByteArray &hash);
    // Ordered by id, each with its permissions.
    bool userGroups(qint64 userId, QVector<SPermGroup> &groups);
    // One statement: inside transact() the row commits with the change it
    // records, outside it commits alone. id, when asked, gives the row's id.
    bool appendAudit(const SAuditEntry &entry, qint64 *id = nullptr);
    // Sets the final code of a row written while its call was still running.
    bool setAuditCode(qint64 id, int code);
    // The INSERT of an audit row with code as the code's SQL, for the
    // statements that write the row with what they record; its values are
    // auditValues(), followed by any of code's own.
    static QString auditInsert(const QString &code);
    static QVariantList auditValues(const SAuditEntry &entry);

    // Administration.
    bool addUser(const QString &login, const QString &display, qint64 now);
    bool removeUser(qint64 userId);
    bool setDisabled(qint64 userId, bool disabled);
    bool setDisplayName(qint64 userId, const QString &display);
    // until 0: locked until an administrator unlocks.
    bool lockUser(qint64 userId, qint64 until);
    bool unlockUser(qint64 userId);
    bool setValidUntil(qint64 userId, qint64 until);
    bool setStations(qint64 userId, bool any, const QStringList &stations);
    // Every user with its stations and groups, ordered by id: three
    // statements, whatever the number of users.
    bool users(QVector<SPermUser> &out);
    bool addGroup(int id, const QString &name, const QStringList &permissions);
    bool removeGroup(int id);
    bool setGroupPermissions(int id, const QStringList &permissions);
    bool groups(QVector<SPermGroup> &out);
    bool addMembership(qint64 userId, int groupId);
    bool removeMembership(qint64 userId, int groupId);
    // The stations a user is allowed at by name, ordered.
    bool userStations(qint64 userId, QStringList &stations);
    // When the user's newest session started; 0 when it has none.
    bool lastLogin(qint64 userId, qint64 &at);

    // For the classes that keep further tables on this connection
    // (identification requests, one-time passwords, the face fallback,
    // password attempts, face templates, the audit trail).
    // query hands the result to read, which must not use the store, and
    // finishes the statement afterwards, so that SQLite holds no read lock
    // between calls. run gives the number of rows changed when asked.
    // A failing statement closes the connection. transact commits when work
    // returns true and rolls back otherwise; a transact inside work joins the
    // outer transaction.
    using Reader = std::function<void(QSqlQuery &)>;
    bool query(const QString &sql, const QVariantList &values, const Reader &read);
    bool run(const QString &sql, const QVariantList &values = QVariantList(), int *rowsAffected = nullptr);
    // As query, for a single statement that commits a change by itself: it
    // is never tried again on a new connection, where it could take effect
    // twice.
    bool queryOnce(const QString &sql, const QVariantList &values, const Reader &read);
    // Prepares sql, a statement with values, ahead of its first run on this
    // connection (a round trip to a PostgreSQL server, within the bound).
    // A server that does not answer within it is treated as a statement
    // that ran past the bound: the store closes, so that the statement that
    // was to follow fails at once.
    bool prepare(const QString &sql);
    bool transact(const std::function<bool()> &work);
    // When the last statement was cut off by the bound, the server may still
    // have committed it as the answer was on its way: sql, which must set
    // the record back to what the caller was told, then runs once the store
    // answers again, before the calls try the store again.
    void amendIfCutOff(const QString &sql, const QVariantList &values);
    // Qt binds a null QString or QByteArray as NULL; these bind it as empty,
    // for the columns that want empty.
    static QVariant text(const QString &value);
    static QVariant bytes(const QByteArray &value);
    // A time or id where 0 means none: 0 binds as NULL.
    static QVariant nullable(qint64 value);
    // PostgreSQL: a condition, with deadline() as its one value, that fails
    // the statement it is part of when the server evaluates it after the
    // statement's bound has passed. A statement that commits by itself
    // carries it, so that one cut off by the client, which answered -1,
    // cannot take effect when a server that hung resumes.
    static QString deadlineGuard();
    // The bound of a statement that starts now, on the server's clock, in
    // milliseconds since the epoch.
    QVariant deadline() const;

private:
    QSqlDatabase database() const;
    bool openConnection(OpenMode mode);
    bool setUp(QSqlDatabase &db, const QString &sql);
    bool useWriteAheadLog(QSqlDatabase &db);
    bool execute(const QString &sql, const QVariantList &values, const Reader &read, int *rowsAffected,
                 bool retry = true);
    // The kept statement for sql, prepared now when it is new; nullptr
    // when preparing failed.
    QSqlQuery *statement(const QString &sql, bool withValues);
    // Watches the PostgreSQL connection for ms milliseconds (0: nothing to
    // watch); the ticket disarms it.
    quint64 armWatchdog(int ms);
    // Where the server's clock stands against this process's.
    bool readServerClock(QSqlDatabase &db);
    // Refuses a server behind the newest generation (system identifier and
    // timeline) this station has seen of its store: an old primary that
    // came back after a failover. Remembers a newer one.
    bool checkGeneration(QSqlDatabase &db);
    // Closes the connection and lets a probe find out when the server
    // answers again.
    void probeUntilAnswered();
    bool attempt(const QString &sql, const QVariantList &values, const Reader &read, int *rowsAffected);
    bool readUsers(const QString &where, const QVariantList &values, QVector<SPermUser> &out,
                   bool withGroups = false);
    bool readPermissions(QVector<SPermGroup> &groups);
    bool insertPermissions(int id, const QStringList &permissions);

    QString m_connection;
    CPermProfile m_profile;
    QString m_error;
    QElapsedTimer m_lastFailedOpen;
    int m_retryDelayMs = 0; // how long after m_lastFailedOpen the store is tried again
    static constexpr int kFirstRetryMs = 100;
    // Set after a statement ran past the bound, until the server answers.
    std::unique_ptr<CStoreProbe> m_probe;
    // The PostgreSQL connection's warnings: a commit the server did not
    // confirm fails as one cut off by the bound.
    std::unique_ptr<SServerWarnings> m_warnings;
    // Bounded: the statement texts are the fixed ones of this library.
    QHash<QString, QSqlQuery> m_statements;
    bool m_inTransaction = false;
    quint64 m_statementsRun = 0;
    // The last statement was cut off after the store's timeout, ended by the
    // server's, or its commit not confirmed.
    bool m_timedOut = false;
    qint64 m_serverClockOffsetMs = 0; // the server's clock minus this process's
    qint64 m_clockUncertaintyMs = 0;  // how far off that may be: half the round trip
    static constexpr int kSchemaBoundMs = 60000;
};

} // namespace tqm_service

#endif
