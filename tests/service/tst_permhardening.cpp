// The permission service under faults and hostile settings, on real SQLite
// files and the test PostgreSQL server: attempts that cannot be recorded
// fail closed, stalls end within the store's timeout, stored hashes and
// settings cannot switch protection off, connections belong to live threads,
// files are for their owner and no store is made by surprise. (POSIX: the
// file modes are tested under a umask.)
#include "CAuditTrail.h"
#include "CFaceFallback.h"
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgOwnServer.h"
#include "CPgTestServer.h"
#include "CSchemaMigrations.h"
#include "CServiceHome.h"
#include "CSqlRows.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

#include <sys/stat.h>

using tqm_service::CPermMngService;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;

// QtTest stores data columns as QVariant, so the flag type must be declared a metatype before
// passwordSources_data adds its readers column and passwordSources fetches it.
Q_DECLARE_METATYPE(QFileDevice::Permissions)

namespace {

// The password every seeded alice gets. It is also tried on names that have no account, so a
// refusal there cannot be blamed on a wrong password.
const std::string kRight = "right-pw";

} // namespace

// QtTest runs initTestCase first, then each slot once per row of its _data partner. All of them
// share one product home, its settings.ini and its log. So a test that changes a home-wide
// setting, a file mode or the environment has to put it back, and one that reads the log mostly
// looks only at what was added since it began.
class TestPermHardening : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void failClosed_data();
    void failClosed();
    void tamperedHash_data();
    void tamperedHash();
    void auditNamesTheAccount_data();
    void auditNamesTheAccount();
    void threadChurn_data();
    void threadChurn();
    void reopenedStoreForgetsStatements();
    void boundedTime_data();
    void boundedTime();
    void missingStore_data();
    void missingStore();
    void newerSchema_data();
    void newerSchema();
    void ownerOnlyFiles_data();
    void ownerOnlyFiles();
    void passwordSources_data();
    void passwordSources();
    void settingsRanges_data();
    void settingsRanges();
    void hugeLockoutSeconds();

private:
    // Runs permctl in the test's home; the exit code, standard error in err.
    int permctl(const QStringList &args, QString *err = nullptr);
    // A new profile of backend with alice (password kRight); empty and a
    // skip or failure when it cannot be made.
    QString aliceProfile(const QString &backend, const QVariantMap &extra = QVariantMap());
    // The whole station log so far, or an empty array when the file cannot be opened. Callers keep
    // its size before a step and use mid() to see only the lines that step added.
    QByteArray log() const;

    // Declared before m_home, which is built from it: members are destroyed in reverse order, so
    // the server object outlives the home.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermHardening::initTestCase()
{
    // Made here and not in a constructor so that QVERIFY can report a home that could not be set
    // up; QtTest then runs none of the tests.
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

// Adds the profile, then the user through a store of its own. The store lives only for this call,
// so the connection name "seed" is free again for the next test. Login name and display name
// differ in case only, which auditNamesTheAccount relies on to enter the same account by either
// name.
QString TestPermHardening::aliceProfile(const QString &backend, const QVariantMap &extra)
{
    const QString profile = m_home->addProfile(backend, extra);
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("seed"));
    return CServiceHome::addUser(store, QStringLiteral("alice"), QStringLiteral("Alice"), kRight, {})
        ? profile
        : QString();
}

QByteArray TestPermHardening::log() const
{
    QFile f(m_home->path() + QStringLiteral("/log/station.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the real program as a child process, so exit code and messages are those an operator sees.
// A program that does not start or finish within 60 seconds gives -1, and err is then left as it
// was.
int TestPermHardening::permctl(const QStringList &args, QString *err)
{
    QProcess p;
    // The environment has to be set before start(); it is what points the program at the test's
    // home instead of an installed one.
    p.setProcessEnvironment(m_home->processEnvironment());
    p.start(QStringLiteral(PERMCTL), args);
    if (!p.waitForFinished(60000))
        return -1;
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

// A macro and not a function, because the checks in it must return from the test that uses it. It
// declares the profile name in the caller's scope. The settings are variadic since the
// preprocessor splits a braced list at its commas; __VA_ARGS__ joins the pieces again, and ##
// drops the comma before them when there are none.
#define ALICE(backend, profile, ...)                                                      \
    if ((backend) == QLatin1String("postgres"))                                           \
        BI_REQUIRE_PG(m_pg);                                                              \
    const QString profile = aliceProfile(backend, ##__VA_ARGS__);                         \
    QVERIFY(!profile.isEmpty())

void TestPermHardening::failClosed_data()
{
    // The fault text selects the branch in failClosed; whatever is neither "write lock" nor
    // "read-only file" takes the PostgreSQL branch.
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("fault");
    QTest::newRow("sqlite, write lock held") << QStringLiteral("sqlite") << QStringLiteral("write lock");
    QTest::newRow("sqlite, read-only file") << QStringLiteral("sqlite") << QStringLiteral("read-only file");
    QTest::newRow("postgres, read-only database") << QStringLiteral("postgres") << QStringLiteral("read-only");
}

// An attempt that cannot be recorded is answered -1, the right password
// included: no unlimited, unaudited guessing while the store refuses writes.
void TestPermHardening::failClosed()
{
    QFETCH(QString, backend);
    QFETCH(QString, fault);
    // The limit of 3 failures lies below the 5 wrong attempts made later, so attempts that were
    // counted after all would show as a lock. The timeout of 300 ms keeps the eight calls against
    // a blocked store short.
    ALICE(backend, profile, {{QStringLiteral("lockout_failures"), 3}, {QStringLiteral("store_timeout_ms"), 300}});
    const CPermProfile settings = CPermProfile::load(profile);
    // The profile has alice as its only user, so this query without a WHERE gives her counter.
    const QString failures = QStringLiteral("SELECT failures FROM users");
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM audit");

    // Both live until the end of the function: the connection has to keep its lock while the
    // service is called, and undo captures the holder and the settings by reference.
    QSqlDatabase holder;
    std::function<void()> undo;
    if (fault == QLatin1String("write lock")) {
        holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(settings.sqliteFile);
        QVERIFY(holder.open());
        // Takes the write lock at once, not at a first write. With a write-ahead log other
        // connections can still read, so alice can be looked up while the attempt itself cannot be
        // written down.
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        undo = [&] { QVERIFY(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"))); };
    } else if (fault == QLatin1String("read-only file")) {
        // root writes a file whatever its mode: an immutable file is read-only for root too.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), settings.sqliteFile}) != 0)
            QSKIP("chattr +i is not available here");
        // The flag must come off again, as an immutable file can be neither written nor deleted,
        // not even when the temporary home is removed.
        undo = [&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), settings.sqliteFile}); };
    } else {
        // PostgreSQL applies such a default only to sessions that start later. It works here
        // because the seeding connection is gone and the service connects only in the block below.
        QVERIFY(m_pg.exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = on")
                              .arg(settings.pgDatabase)));
        undo = [&] {
            QVERIFY(m_pg.exec(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = off")
                                  .arg(settings.pgDatabase)));
        };
    }
    {
        // The block ends the service, and its connection, before the fault is undone. The service
        // made afterwards starts a new session, which on PostgreSQL is what picks up the restored
        // default.
        CPermMngService service(profile);
        // With a working store this call would give 0. The answer -1 says that nothing was
        // decided, and userLogin must refuse in the same way as checkUserPwd.
        QCOMPARE(service.checkUserPwd("alice", kRight), -1);
        QCOMPARE(service.userLogin("alice", kRight, 0, 0, "", true), -1);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(service.checkUserPwd("alice", "wrong"), -1);
        // After five wrong attempts the answer is still -1: neither 0, which would let a guess
        // succeed unrecorded, nor -1013, which would mean the attempts had been counted to a lock.
        QCOMPARE(service.checkUserPwd("alice", kRight), -1);
    }
    undo();
    // Only the write lock case opened this connection. Qt wants no QSqlDatabase copy left when a
    // connection is removed, so the handle is closed and emptied before removeDatabase.
    if (holder.isValid()) {
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }
    // The eight refused attempts left no trace, neither in the counter nor as an audit row.
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, rows).toInt(), 0);

    // The store takes writes again: every attempt counts as before.
    CPermMngService service(profile);
    // -1011 is the answer to a wrong password and raises the counter from 0 to 1; the right one
    // then answers 0 and sets it back to 0. The audit holds exactly these two codes in order, so
    // nothing from the time of the fault was written late.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 1);
    QCOMPARE(service.checkUserPwd("alice", kRight), 0);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 0);
    QCOMPARE(m_home->query(profile, QStringLiteral("SELECT code FROM audit ORDER BY id")), (QVariantList{-1011, 0}));
}

void TestPermHardening::tamperedHash_data()
{
    // The text replaced must occur in a freshly made hash, so the rows depend on the default costs
    // m=19456, t=2, p=1. When those defaults change, the rows have to follow.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    // Each row alters the stored hash of the right password.
    QTest::newRow("iterations 2^32-1") << QByteArray("t=2,") << QByteArray("t=4294967295,");
    // Ten passes, like the 97280 KiB (5 times 19456) two rows down, are still inside what a
    // profile may set, 16 passes and 262144 KiB. These rows therefore need a limit on stored
    // hashes that is tighter than the settings' own maxima.
    QTest::newRow("iterations 5 times") << QByteArray("t=2,") << QByteArray("t=10,");
    QTest::newRow("memory 4 TiB") << QByteArray("m=19456,") << QByteArray("m=4294967295,");
    QTest::newRow("memory 5 times") << QByteArray("m=19456,") << QByteArray("m=97280,");
    // The $ after the number ties the match to the end of the cost part, so no other text of the
    // hash is altered.
    QTest::newRow("lanes") << QByteArray("p=1$") << QByteArray("p=255$");
    QTest::newRow("argon2i") << QByteArray("$argon2id$") << QByteArray("$argon2i$");
    // Here the cost part is incomplete: without p the text is malformed, and it must be refused
    // like a cost that is too high.
    QTest::newRow("no cost") << QByteArray("m=19456,t=2,p=1") << QByteArray("m=19456,t=2");
}

// A stored hash beyond the cost limits never matches, costs no more than a
// wrong password, and a warning names the user.
void TestPermHardening::tamperedHash()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    ALICE(QStringLiteral("sqlite"), profile);
    QByteArray hash = m_home->scalar(profile, QStringLiteral("SELECT password_hash FROM users")).toByteArray();
    // Without a match, replace() would leave the hash as it was and the right password would
    // simply be accepted. This check names the real cause, for example a changed default cost.
    QVERIFY2(hash.contains(from), hash.constData());
    hash.replace(from, to);
    m_home->query(profile, QStringLiteral("UPDATE users SET password_hash = ?"), {QString::fromLatin1(hash)});

    CPermMngService service(profile);
    // The right password gets the same -1011 as a wrong one, so the caller cannot tell an altered
    // hash from a bad guess. The attempt also counts as a failure, so it moves the account towards
    // its lock.
    QCOMPARE(service.checkUserPwd("alice", kRight), -1011);
    QVERIFY(log().contains("the password hash of user alice is not an Argon2id hash within the cost limits"));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), 1);
}

void TestPermHardening::auditNamesTheAccount_data()
{
    CServiceHome::backendRows();
}

// Beside the name as entered, each row names the account it resolved to,
// so a display name changed later still traces to its account.
void TestPermHardening::auditNamesTheAccount()
{
    QFETCH(QString, backend);
    ALICE(backend, profile);
    const qint64 id = m_home->scalar(profile, QStringLiteral("SELECT id FROM users")).toLongLong();
    CPermMngService service(profile);
    // Entered by display name here and by login name in the next call; both resolve to the same
    // account. The third name has no account and answers -1006.
    QCOMPARE(service.checkUserPwd("Alice", kRight), 0);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("nobody", kRight), -1006);
    // The display name changes only after the attempts were recorded. The entries read below must
    // still show "Alice" as entered, with the id and login name of the account.
    m_home->query(profile, QStringLiteral("UPDATE users SET display_name = 'Someone Else'"));

    QVector<tqm_service::SAuditEntry> entries;
    {
        CPermStore store(profile, QStringLiteral("reader"));
        QVERIFY(store.open() && tqm_service::CAuditTrail(store).read({}, entries));
    }
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).userName, QByteArray("Alice"));
    QCOMPARE(entries.at(0).userId, id);
    QCOMPARE(entries.at(0).loginName, QStringLiteral("alice"));
    QCOMPARE(entries.at(1).userId, id);
    QCOMPARE(entries.at(1).code, -1011);
    QCOMPARE(entries.at(2).userName, QByteArray("nobody"));
    // An attempt that resolved to no account is recorded too, with user id 0 and an empty login
    // name.
    QCOMPARE(entries.at(2).userId, 0);
    QVERIFY(entries.at(2).loginName.isEmpty());
}

void TestPermHardening::threadChurn_data()
{
    CServiceHome::backendRows();
}

// Short-lived threads one after another, as a host's worker threads come and
// go: each gets a connection of its own, closed when it ends.
void TestPermHardening::threadChurn()
{
    QFETCH(QString, backend);
    ALICE(backend, profile);
    // One service object serves all the threads. The main thread never calls it in this test, so
    // it opens no connection that would spoil the count at the end.
    CPermMngService service(profile);
    QVector<int> codes;
    for (int i = 0; i < 8; ++i) {
        // Starts as a value that is not the expected 0, so a call that set nothing could not pass
        // as a success.
        int code = 1;
        // Joining at once makes the threads run strictly one after another, and lets the lambda
        // write to the local code by reference.
        std::thread([&] { code = service.checkUserPwd("alice", kRight); }).join();
        codes << code;
    }
    QCOMPARE(codes, QVector<int>(8, 0));
    if (backend == QLatin1String("postgres")) {
        // Only the reading connection of the test is left.
        const QString database = CPermProfile::load(profile).pgDatabase;
        // The query counts itself, since it runs in the same database: a result of 1 means that
        // none of the eight worker connections is left, where a leak in each thread would give 9.
        QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = ?"),
                                {database})
                     .toInt(),
                 1);
    }
}

// A connection that closed under the store is opened anew with no statement
// of the old one kept.
void TestPermHardening::reopenedStoreForgetsStatements()
{
    ALICE(QStringLiteral("sqlite"), profile);
    CPermStore store(profile, QStringLiteral("reopened"));
    bool found = false;
    tqm_service::SPermUser user;
    // This first lookup runs a statement on the connection, so there is something old that could
    // wrongly be used again after the reopening.
    QVERIFY(store.open() && store.userByLogin(QStringLiteral("alice"), found, user) && found);
    // Closes the store's own connection behind its back, found by its name. The false keeps
    // database() from opening it on the way.
    QSqlDatabase::database(QStringLiteral("reopened"), false).close();
    QVERIFY(!store.isOpen());
    // Reset so that the true left by the first lookup cannot stand in for a result of the second.
    found = false;
    QVERIFY(store.open());
    QVERIFY2(store.userByLogin(QStringLiteral("alice"), found, user), qPrintable(store.lastError()));
    QVERIFY(found);
}

void TestPermHardening::boundedTime_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("stall");
    QTest::newRow("postgres, server stopped") << QStringLiteral("postgres") << QStringLiteral("stopped");
    QTest::newRow("postgres, row lock held") << QStringLiteral("postgres") << QStringLiteral("row lock");
    QTest::newRow("sqlite, write lock held") << QStringLiteral("sqlite") << QStringLiteral("write lock");
}

// A store that stalls holds no call beyond the store's timeout: the call
// returns -1 while the stall lasts (the stall ends only after it returned),
// and the next call after the stall works.
void TestPermHardening::boundedTime()
{
    QFETCH(QString, backend);
    QFETCH(QString, stall);
    const QVariantMap settings = {{QStringLiteral("store_timeout_ms"), 1000}, {QStringLiteral("store_retry_ms"), 0}};
    // Stopping the shared test server would stall everything else that uses it, so the "stopped"
    // row gets a server of its own, and is skipped where none can be started.
    std::unique_ptr<CPgOwnServer> own;
    QString profile;
    if (stall == QLatin1String("stopped")) {
        own.reset(new CPgOwnServer);
        if (!own->unavailableReason().isEmpty())
            QSKIP(qPrintable(own->unavailableReason()));
        profile = m_home->addProfile(own->server(), settings);
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kRight, {}));
    } else {
        // ALICE declares a new constant, so it sits in this block under another name and is copied
        // to the outer variable. Its checks still return from the whole test.
        ALICE(backend, created, settings);
        profile = created;
    }
    CPermMngService service(profile);
    // A call before the stall shows that the account works and leaves the service connected, so
    // the stall hits a store already in use and not one still to be opened.
    QCOMPARE(service.checkUserPwd("alice", kRight), 0);

    // Declared outside the branch below so that its transaction, and with it the lock, lasts
    // across both timed calls. In the "stopped" row it is created but never used.
    CSqlRows holder(backend == QLatin1String("postgres") ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                    QStringLiteral("holder"));
    const CPermProfile p = CPermProfile::load(profile);
    if (stall == QLatin1String("stopped")) {
        QVERIFY(own->pause());
    } else {
        // The same lines serve both backends: the SQLite driver uses only the database name and
        // ignores host, port, user and password.
        QSqlDatabase &db = holder.database();
        db.setHostName(p.pgHost);
        db.setPort(p.pgPort.toInt());
        db.setUserName(p.pgUser);
        db.setPassword(p.pgPassword);
        db.setDatabaseName(backend == QLatin1String("postgres") ? p.pgDatabase : p.sqliteFile);
        QString error;
        holder.run(backend == QLatin1String("postgres") ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN EXCLUSIVE"),
                   {}, &error);
        // FOR UPDATE locks alice's row against changes while plain reads go on. The service can
        // thus find her but has to wait when it writes to her row.
        if (backend == QLatin1String("postgres"))
            holder.run(QStringLiteral("SELECT id FROM users FOR UPDATE"), {}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // The times are printed, not compared, as a loaded machine could exceed any tight figure. The
    // proof is that the call returns at all, because the stall is lifted only further down.
    QElapsedTimer took;
    took.start();
    QCOMPARE(service.checkUserPwd("alice", kRight), -1);
    qInfo("%s: the call returned -1 after %lld ms (bound 1000 ms)", QTest::currentDataTag(), took.elapsed());
    took.start();
    QCOMPARE(service.checkUserPwd("alice", kRight), -1);
    qInfo("%s: the next call returned -1 after %lld ms", QTest::currentDataTag(), took.elapsed());
    if (stall == QLatin1String("stopped")) {
        QVERIFY(own->resume());
        // After a cut-off the calls answer at once until the store's probe,
        // whose connection waited on the stopped server, is answered.
        QThread::msleep(300);
    } else {
        QString error;
        holder.run(QStringLiteral("ROLLBACK"), {}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // The row lock case has to poll, as the first call after the ROLLBACK may still get the quick
    // -1. The macro repeats the whole call until it answers 0, for at most 10 seconds; the other
    // two cases must succeed on their one call below.
    if (stall == QLatin1String("row lock")) {
        // The server's lock timeout cut the call off as the bound does: the
        // calls answer at once until the probe commits, which the lock does
        // not hold up.
        QTRY_COMPARE_WITH_TIMEOUT(service.checkUserPwd("alice", kRight), 0, 10000);
        return;
    }
    QCOMPARE(service.checkUserPwd("alice", kRight), 0);
}

void TestPermHardening::missingStore_data()
{
    CServiceHome::backendRows();
}

// Only permctl init makes a store. The library and every other verb refuse
// a missing one, naming where it should be: a mistyped product home or
// profile never gives a new, empty store.
void TestPermHardening::missingStore()
{
    QFETCH(QString, backend);
    if (backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("store_retry_ms"), 0}},
                                               CServiceHome::Store::None);
    QVERIFY(!profile.isEmpty());
    const CPermProfile p = CPermProfile::load(profile);
    // The place a message has to name: the database for PostgreSQL, the file path for SQLite.
    const QByteArray where = (backend == QLatin1String("postgres") ? p.pgDatabase : p.sqliteFile).toUtf8();
    const QByteArray before = log();
    {
        CPermMngService service(profile);
        QCOMPARE(service.init(), -1);
        QCOMPARE(service.checkUserPwd("alice", kRight), -1);
        QCOMPARE(service.startBIdentify(), -1);
    }
    // Three calls were refused but the place is named once: the service warns about a missing
    // store a single time, not for each call.
    const QByteArray warnings = log().mid(before.size());
    QCOMPARE(warnings.count(where), 1);
    QVERIFY2(warnings.contains(backend == QLatin1String("postgres") ? "no schema" : "no store at"),
             warnings.constData());
    QString err;
    // Verbs that only read must fail as well, with exit code 1 and a message that gives both the
    // place and the command that would make the store.
    for (const char *verb : {"users", "groups", "audit"}) {
        QCOMPARE(permctl({QStringLiteral("--profile"), profile, QLatin1String(verb)}, &err), 1);
        QVERIFY2(err.contains(QString::fromUtf8(where)) && err.contains(QLatin1String("permctl init")),
                 qPrintable(err));
    }
    // Opening a missing file with SQLite normally creates it, so this shows that neither the
    // service nor the three verbs got that far.
    if (backend == QLatin1String("sqlite"))
        QVERIFY(!QFile::exists(p.sqliteFile));
    QCOMPARE(permctl({QStringLiteral("--profile"), profile, QStringLiteral("init")}, &err), 0);
    CPermMngService service(profile);
    // -1006 and not -1: the store can now be used, but it is new and has no alice in it.
    QCOMPARE(service.checkUserPwd("alice", kRight), -1006);
}

void TestPermHardening::newerSchema_data()
{
    CServiceHome::backendRows();
}

// A store made by a newer program is refused, not used half-understood.
void TestPermHardening::newerSchema()
{
    QFETCH(QString, backend);
    ALICE(backend, profile, {{QStringLiteral("store_retry_ms"), 0}});
    // One above the latest known version is the smallest number that counts as newer, so this
    // tests the exact edge.
    const int newer = tqm_service::CSchemaMigrations::latestVersion() + 1;
    m_home->query(profile, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {newer});
    const QByteArray before = log();
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", kRight), -1);
    QVERIFY(log().mid(before.size()).contains("schema version " + QByteArray::number(newer) + " is newer"));
    QString err;
    // Even init, the one verb that may create a store, must leave this one alone; the last check
    // shows that the version was not set back.
    QCOMPARE(permctl({QStringLiteral("--profile"), profile, QStringLiteral("init")}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("schema version %1 is newer").arg(newer)), qPrintable(err));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(), newer);
}

// Under umask 022 the store that init makes, its -wal and -shm files, its
// folders and the station log are for their owner only; for the group too
// only when the settings ask for it, and never for others. [log]
// group_access, where set, decides for the log alone (a store that is the
// daemon's alone, a log shared by the station's accounts).
void TestPermHardening::ownerOnlyFiles_data()
{
    QTest::addColumn<bool>("groupAccess");
    // A QVariant because the setting has three states: an invalid one means that the key is not
    // written at all and the log follows files/group_access.
    QTest::addColumn<QVariant>("logGroupAccess");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("logFolderMode");
    QTest::addColumn<int>("logFileMode");
    QTest::newRow("default: owner only") << false << QVariant() << 0700 << 0600 << 0700 << 0600;
    // The leading 2 is the setgid bit, which passes the folder's group on to new files. A mode
    // given only at creation would lose bits to the umask: 0660 under 022 becomes 0640, and 02770
    // becomes 02750. The expected values therefore need the modes to be set explicitly.
    QTest::newRow("group_access=true") << true << QVariant() << 02770 << 0660 << 02770 << 0660;
    QTest::newRow("store owner only, log for the group")
        << false << QVariant(true) << 0700 << 0600 << 02770 << 0660;
    QTest::newRow("store for the group, log owner only")
        << true << QVariant(false) << 02770 << 0660 << 0700 << 0600;
}

void TestPermHardening::ownerOnlyFiles()
{
    QFETCH(bool, groupAccess);
    QFETCH(QVariant, logGroupAccess);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(int, logFolderMode);
    QFETCH(int, logFileMode);
    m_home->setSetting(QStringLiteral("files/group_access"), groupAccess);
    // Rows with the same group_access share a folder, and the two kinds never meet, so no row
    // finds a folder that was made with the other mode.
    const QString folder = groupAccess ? QStringLiteral("shared") : QStringLiteral("private");
    // The umask belongs to the whole process and is inherited by the programs started below. Until
    // it is restored nothing is checked, only noted in initCode and loggedIn, since a failed check
    // would return and leave the umask and the setting changed for later tests.
    const mode_t saved = ::umask(022);
    const QString profile = m_home->addProfile(
        QStringLiteral("sqlite"), {{QStringLiteral("sqlite_file"), folder + QStringLiteral("/stores/perm.db")}},
        CServiceHome::Store::None);
    QString err;
    const int initCode = permctl({QStringLiteral("--profile"), profile, QStringLiteral("init")}, &err);
    // A product home of its own, whose log folder does not exist yet.
    QTemporaryDir other;
    {
        // The block matters: QSettings writes its file at the latest when it is destroyed, and the
        // login program started next has to find it.
        QSettings otherSettings(other.path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
        otherSettings.setValue(QStringLiteral("files/group_access"), groupAccess);
        if (logGroupAccess.isValid())
            otherSettings.setValue(QStringLiteral("log/group_access"), logGroupAccess);
    }
    QProcess login;
    QProcessEnvironment env = m_home->processEnvironment();
    env.insert(QStringLiteral("TQM_PRODUCT_HOME"), other.path());
    login.setProcessEnvironment(env);
    login.start(QStringLiteral(PERM_LOGIN), {QStringLiteral("base"), QStringLiteral("alice")});
    const bool loggedIn = login.waitForFinished(60000);
    ::umask(saved);
    // The setting is in the shared home, so later tests would otherwise make their files open to
    // the group.
    m_home->setSetting(QStringLiteral("files/group_access"), false);
    QVERIFY2(initCode == 0, qPrintable(err));
    QVERIFY(loggedIn);
    QCOMPARE(login.exitCode(), 1); // no store: the warning goes to the log

    CPermMngService service(profile);
    QCOMPARE(service.init(), 0); // holds the -wal and -shm files open
    const QString db = CPermProfile::load(profile).sqliteFile;
    // Uses stat() because Qt's permission flags have no setgid bit, and the mask 07777 keeps it. A
    // path that cannot be examined gives -1, which equals none of the expected modes.
    const auto mode = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    QCOMPARE(mode(m_home->path() + QStringLiteral("/data/") + folder), folderMode);
    // Both folder levels were missing before the first init, so the rule has to hold for each
    // folder made on the way, not just the innermost.
    QCOMPARE(mode(m_home->path() + QStringLiteral("/data/") + folder + QStringLiteral("/stores")), folderMode);
    for (const QString &path : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")})
        QVERIFY2(mode(path) == fileMode, qPrintable(path));
    QCOMPARE(mode(other.path() + QStringLiteral("/log")), logFolderMode);
    QCOMPARE(mode(other.path() + QStringLiteral("/log/station.log")), logFileMode);
    // The login ran against a home without a store and must not have made one there.
    QVERIFY(!QFile::exists(other.path() + QStringLiteral("/data/perm_mng.db")));
}

void TestPermHardening::passwordSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("othersMayRead");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QFileDevice::Permissions>("readers"); // beside the owner, when othersMayRead
    QTest::addColumn<QString>("refusal");
    const QFileDevice::Permissions both = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions group = QFileDevice::ReadGroup;
    const QFileDevice::Permissions none;
    QTest::newRow("settings, owner only") << QStringLiteral("settings") << false << true << none << QString();
    QTest::newRow("settings, readable by others")
        << QStringLiteral("settings") << true << false << both << QStringLiteral("its group and others may read");
    // With the group as the only reader the message must say so and not mention others, which is
    // why the expected text is a column of its own.
    QTest::newRow("settings, readable by its group")
        << QStringLiteral("settings") << true << false << group << QStringLiteral("its group may read");
    QTest::newRow("pg_password_file, owner only") << QStringLiteral("file") << false << true << none << QString();
    QTest::newRow("pg_password_file, readable by others")
        << QStringLiteral("file") << true << false << both << QStringLiteral("its group and others may read");
    QTest::newRow("pg_password_file, readable by its group")
        << QStringLiteral("file") << true << false << group << QStringLiteral("its group may read");
    // libpq reads this file itself and, on Unix, ignores it when group or others have access, so
    // the owner-only mode is a precondition for this row to connect.
    QTest::newRow("libpq's password file") << QStringLiteral("pgpass") << false << true << none << QString();
}

// The PostgreSQL password comes from the settings, from a file of its own
// or from libpq's password file; one that others may read is refused.
void TestPermHardening::passwordSources()
{
    QFETCH(QString, source);
    QFETCH(bool, othersMayRead);
    QFETCH(bool, usable);
    QFETCH(QFileDevice::Permissions, readers);
    QFETCH(QString, refusal);
    BI_REQUIRE_PG(m_pg);
    const QString profile = m_home->addProfile(QStringLiteral("postgres"), {{QStringLiteral("store_retry_ms"), 0}});
    QVERIFY(!profile.isEmpty());
    const QString section = m_home->section(profile);
    const QString secretFile = m_home->path() + QStringLiteral("/etc/pg-") + profile;
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions shared = ownerOnly | readers;
    const QString settingsFile = m_home->path() + QStringLiteral("/etc/settings.ini");
    if (source != QLatin1String("settings")) {
        // The settings must no longer hold the password, or the connection would succeed through
        // them and prove nothing about the other source.
        m_home->setSetting(section + QStringLiteral("/pg_password"), QString());
        QFile f(secretFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file of its own holds just the password; libpq's holds
        // host:port:database:user:password, where * stands for any database. Both end in a
        // newline, which must not be taken as part of the password.
        const QByteArray line = source == QLatin1String("file")
            ? m_pg.password().toUtf8()
            : QStringLiteral("%1:%2:*:%3:%4")
                  .arg(m_pg.host())
                  .arg(m_pg.port())
                  .arg(m_pg.user(), m_pg.password())
                  .toUtf8();
        f.write(line + '\n');
        f.close();
        QVERIFY(f.setPermissions(othersMayRead ? shared : ownerOnly));
        // The setting gives a bare file name while the file lies in etc, so this also tests that a
        // relative name is resolved against the folder of the settings.
        if (source == QLatin1String("file"))
            m_home->setSetting(section + QStringLiteral("/pg_password_file"), QStringLiteral("pg-") + profile);
        else
            qputenv("PGPASSFILE", QFile::encodeName(secretFile));
    } else if (othersMayRead) {
        QVERIFY(QFile::setPermissions(settingsFile, shared));
    }
    const QByteArray before = log();
    // Only the code is kept here, because the environment and the file mode must be restored
    // before a check can leave the function. The user does not exist, so -1006 proves that the
    // store was reached and read, while -1 means that the password was refused before that.
    const int code = CPermMngService(profile).checkUserPwd("nobody", kRight);
    qunsetenv("PGPASSFILE");
    QFile::setPermissions(settingsFile, ownerOnly);
    QCOMPARE(code, usable ? -1006 : -1);
    if (!usable)
        QVERIFY2(log().mid(before.size()).contains(refusal.toUtf8()), log().mid(before.size()).constData());
}

void TestPermHardening::settingsRanges_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("expected");
    const QString max64 = QStringLiteral("9223372036854775807");
    const QString beyond64 = QStringLiteral("99999999999999999999999");
    QTest::newRow("lockout_seconds max") << "lockout_seconds" << max64 << qint64(365 * 24 * 3600);
    // A number too large to parse as 64 bits must still end at the upper limit, 31536000 seconds.
    // Text that is no number at all, like "many" below, gets the default instead.
    QTest::newRow("lockout_seconds beyond 64 bits") << "lockout_seconds" << beyond64 << qint64(365 * 24 * 3600);
    // The lower limit is 1 and not 0, so a lock always lasts for some time.
    QTest::newRow("lockout_seconds negative") << "lockout_seconds" << "-5" << qint64(1);
    QTest::newRow("lockout_failures beyond int") << "lockout_failures" << "99999999999" << qint64(1000);
    QTest::newRow("lockout_failures negative") << "lockout_failures" << "-1" << qint64(0);
    QTest::newRow("lockout_failures no number") << "lockout_failures" << "many" << qint64(5);
    QTest::newRow("identify_fallback_s max") << "identify_fallback_s" << max64 << qint64(24 * 3600);
    QTest::newRow("identify_unmatched_limit beyond") << "identify_unmatched_limit" << beyond64 << qint64(1000);
    QTest::newRow("identify_timeout_s zero") << "identify_timeout_s" << "0" << qint64(1);
    QTest::newRow("otp_valid_s max") << "otp_valid_s" << max64 << qint64(3600);
    QTest::newRow("store_timeout_ms zero") << "store_timeout_ms" << "0" << qint64(100);
    QTest::newRow("store_timeout_ms huge") << "store_timeout_ms" << "999999999" << qint64(60000);
    QTest::newRow("sqlite_busy_timeout_ms beyond the bound") << "sqlite_busy_timeout_ms" << "100000" << qint64(2000);
    QTest::newRow("store_retry_ms negative") << "store_retry_ms" << "-1" << qint64(0);
    QTest::newRow("pg_idle_release_s beyond") << "pg_idle_release_s" << "99999999" << qint64(86400);
    // To libpq a connect timeout of 0 means to wait without end, so this value must not be passed
    // on as it is; it becomes 2 seconds.
    QTest::newRow("pg_connect_timeout_s zero") << "pg_connect_timeout_s" << "0" << qint64(2);
    // This is 2^64-1, too large for a signed 64-bit number, and has to end at 262144 KiB (256 MiB)
    // rather than turn negative. The next value fits in 64 bits but not in a signed 32-bit number.
    QTest::newRow("hash_memory_kib max") << "hash_memory_kib" << "18446744073709551615" << qint64(262144);
    QTest::newRow("hash_iterations 2^32-1") << "hash_iterations" << "4294967295" << qint64(16);
}

// Every number of a profile is clamped to its range; none can switch a
// protection off or overflow a time.
void TestPermHardening::settingsRanges()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(qint64, expected);
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"), {{key, value}});
    const CPermProfile p = CPermProfile::load(profile);
    // Maps each key to the field it is loaded into, widened to one type for the comparison. Memory
    // is set in KiB but held in bytes, hence the division: 268435456 bytes give 262144. A row for
    // another key needs an entry here.
    const QMap<QString, qint64> fields = {
        {QStringLiteral("lockout_seconds"), p.lockoutSeconds},
        {QStringLiteral("lockout_failures"), p.lockoutFailures},
        {QStringLiteral("identify_fallback_s"), p.identifyFallbackSeconds},
        {QStringLiteral("identify_unmatched_limit"), p.identifyUnmatchedLimit},
        {QStringLiteral("identify_timeout_s"), p.identifyTimeoutS},
        {QStringLiteral("otp_valid_s"), p.oneTimePasswordSeconds},
        {QStringLiteral("store_timeout_ms"), p.storeTimeoutMs},
        {QStringLiteral("sqlite_busy_timeout_ms"), p.sqliteBusyTimeoutMs},
        {QStringLiteral("store_retry_ms"), p.storeRetryMs},
        {QStringLiteral("pg_idle_release_s"), p.pgIdleReleaseS},
        {QStringLiteral("pg_connect_timeout_s"), p.pgConnectTimeoutS},
        {QStringLiteral("hash_memory_kib"), qint64(p.hashMemoryBytes / 1024)},
        {QStringLiteral("hash_iterations"), qint64(p.hashIterations)},
    };
    // value() returns 0 for an unknown key, so without this check a row that expects 0 could pass
    // without testing a field.
    QVERIFY(fields.contains(key));
    QCOMPARE(fields.value(key), expected);
}

// The largest lock time still locks, and the face fallback's largest
// refusal still refuses: no sum overflows.
void TestPermHardening::hugeLockoutSeconds()
{
    // Added to the current time unclamped, this value would overflow, and a negative end of the
    // lock would lie in the past and lock nothing.
    const QString max64 = QStringLiteral("9223372036854775807");
    ALICE(QStringLiteral("sqlite"), profile,
          {{QStringLiteral("lockout_failures"), 2}, {QStringLiteral("lockout_seconds"), max64},
           {QStringLiteral("identify_fallback_s"), max64}});
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    // The limit is 2, so the second wrong attempt sets the lock although it still answers -1011.
    // From then on even the right password gets -1013.
    QCOMPARE(service.checkUserPwd("alice", kRight), -1013);
    // Taken after the lock was set, so the upper bound holds even if a second passes in between:
    // the end is at most the earlier time plus 31536000.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 until = m_home->scalar(profile, QStringLiteral("SELECT locked_until FROM users")).toLongLong();
    QVERIFY(until > now && until <= now + 365 * 24 * 3600);

    CPermStore store(profile, QStringLiteral("fallback"));
    QVERIFY(store.open());
    tqm_service::CFaceFallback fallback(store);
    // With a limit of 1 this single unmatched attempt is enough to start the refusal. Its length
    // comes from the loaded profile and is therefore already clamped to 86400 seconds, which the
    // last check confirms against the same now.
    QVERIFY(fallback.countUnmatched(QStringLiteral("here"), now, 1, store.profile().identifyFallbackSeconds));
    qint64 refusedUntil = 0;
    QVERIFY(fallback.refusedUntil(QStringLiteral("here"), refusedUntil));
    QVERIFY(refusedUntil > now && refusedUntil <= now + 24 * 3600);
}

// Gives the tests a QCoreApplication and no GUI, so they run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestPermHardening)
#include "tst_permhardening.moc"
