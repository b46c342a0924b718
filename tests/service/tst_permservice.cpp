// The permission service against real stores: an SQLite file in a temporary
// product home and a database of the test PostgreSQL server.
#include "CPasswordHasher.h"
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CPermDaemonClient.h"
#include "CPermdProcess.h"
#include "CSchemaMigrations.h"
#include "CServiceHome.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextCodec>
#include <QtTest>

#include <memory>
#include <thread>

using tqm_service::CPasswordHasher;
using tqm_service::CPermMngApi;
using tqm_service::CPermMngService;
using tqm_service::CPermStore;
using tqm_service::CSchemaMigrations;
using tqm_service::SUsergIdName;

namespace {

// In the seeded profiles alice alone has this password, while the other users that have one share
// kPw. A name resolved to the wrong user therefore shows up as a wrong password instead of passing
// by luck.
const std::string kAlicePw = "alice-pw";
const std::string kPw = "pass-word";
// The seeding SQL starts at id 1000 and recurses while i is below 999 + kManyGroups, so 3000 gives
// the ids 1000 to 3999. userGroups_data builds its expected list from the same range, and its row
// tag spells out 3000, so all three have to change together.
const int kManyGroups = 3000;

// The size is passed explicitly so that NUL bytes inside the data survive. Built from the pointer
// alone, the seven bytes of alice, NUL, x would end at the NUL and become the valid name alice,
// and the NUL rows of hostileInputs would test nothing.
std::string bytes(const QByteArray &b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

} // namespace

// Qt Test runs the private slots in the order declared here, each _data slot before its test, and
// calls init() before every data row. Tests that open with SEEDED share one seeded profile and one
// service per backend, so they must leave the users as they found them, apart from what init()
// resets. Tests that need other settings, or that damage the store, add a profile of their own and
// build a CPermMngService in this process, whatever BI_TEST_TRANSPORT says.
class TestPermService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loginCodes_data();
    void loginCodes();
    void checkCodes_data();
    void checkCodes();
    void userGroups_data();
    void userGroups();
    void localNameEncoding_data();
    void localNameEncoding();
    void sessions_data();
    void sessions();
    void hostileInputs_data();
    void hostileInputs();
    void lockout_data();
    void lockout();
    void lockExpiry_data();
    void lockExpiry();
    void rehash_data();
    void rehash();
    void passwordChangedBetweenAttempts_data();
    void passwordChangedBetweenAttempts();
    void hasherMinimum();
    void noSecretsStored_data();
    void noSecretsStored();
    void sqliteDownAtInitThenBack();
    void failedOpenWaitsBeforeRetry();
    void sqliteBusyDuringUse();
    void postgresDownAtInitThenBack();
    void postgresConnectionLostDuringUse();
    void auditCommitsWithTheChange_data();
    void auditCommitsWithTheChange();
    void keptStatementsHoldNoReadLock();
    void instances();
    void baseProfileUsesEmbeddedStore();

private:
    // The shared seeded profile of a backend; skips or fails without it.
    bool seeded(const QString &backend, QString &profile);
    // Fills a new profile with the users and groups that the expected codes of the shared tests
    // rely on. It returns false as soon as one step fails, and initTestCase() then fails the run.
    bool seed(const QString &profile);

    // Members are destroyed in reverse order of declaration: the daemons first, then the services,
    // then the home, and this server last. m_home is built on m_pg and each daemon on *m_home, so
    // moving a member up or down can leave one using an object that is already gone.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    // A backend without an entry was not set up, which is how seeded() knows that its rows cannot
    // run.
    QMap<QString, QString> m_seeded; // backend -> profile
    // The services under test: in this process, or (BI_TEST_TRANSPORT=daemon)
    // clients of a daemon of each profile.
    QMap<QString, std::shared_ptr<CPermMngApi>> m_services;
    // Held for the whole run, because the clients in m_services have nothing to talk to once their
    // daemon object is destroyed.
    std::vector<std::unique_ptr<CPermdProcess>> m_daemons;
};

void TestPermService::initTestCase()
{
    // Names reach the service as bytes in the local encoding. Fixing the codec to UTF-8 makes the
    // Chinese names in the data rows mean the same on every host; localNameEncoding() swaps the
    // codec for a moment and puts this one back.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        // A missing PostgreSQL server is no failure here. The backend just gets no entry in
        // m_seeded, and its rows are dealt with one by one through BI_REQUIRE_PG in the SEEDED
        // macro.
        if (backend == QLatin1String("postgres") && !m_pg.unavailableReason().isEmpty())
            continue;
        // A row for every attempt, repeated refusals too: the rows below
        // check each attempt's own (the counting of repeats is tested with
        // the concurrency tests).
        const QString profile = m_home->addProfile(backend, {{QStringLiteral("audit_repeat_window_s"), 0}});
        QVERIFY(!profile.isEmpty());
        // Seeding comes before any service or daemon starts on the profile, so init() below meets
        // a finished store and the tests never compete with the seeding connection.
        QVERIFY(seed(profile));
        m_seeded[backend] = profile;
        // With the daemon transport the same tests run against a client of another process through
        // the same CPermMngApi interface. The daemon has to be started before the client's init(),
        // which is expected to succeed at the first call.
        if (qEnvironmentVariable("BI_TEST_TRANSPORT") == QLatin1String("daemon")) {
            m_daemons.emplace_back(new CPermdProcess(*m_home, profile));
            QVERIFY2(m_daemons.back()->start(), qPrintable(m_daemons.back()->errors()));
            m_services[backend] = std::make_shared<tqm_service::CPermDaemonClient>(profile);
            QCOMPARE(m_services[backend]->init(), 0);
            continue;
        }
        m_services[backend] = std::make_shared<CPermMngService>(profile);
        QCOMPARE(m_services[backend]->init(), 0);
    }
}

// Every row starts from no sessions, no failures and no failure locks.
void TestPermService::init()
{
    // qAsConst keeps the range-for from detaching the map, which a non-const Qt container may do
    // when it is iterated.
    for (const QString &profile : qAsConst(m_seeded)) {
        m_home->query(profile, QStringLiteral("DELETE FROM sessions"));
        // This clears failure locks only. The lock that seed() puts on carol with lockUser() must
        // outlast it, since the locked-user rows still expect -1013 after every init(). The audit
        // table is not emptied either, which is why the tests read its newest row by id.
        m_home->query(profile, QStringLiteral("UPDATE users SET failures = 0, locked_until = NULL"));
    }
}

// The steps are chained with && so that the first failure stops the rest and lastError() still
// speaks of that step. Each user stands for one outcome: eve and frank share a display name, gina
// has no groups, nopw has no password, and many gets its memberships from the SQL at the end.
bool TestPermService::seed(const QString &profile)
{
    CPermStore store(profile, QStringLiteral("seed"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    bool found = false;
    tqm_service::SPermUser u;
    // Group 20 is made first so that id order and insertion order differ.
    bool ok = store.open() && store.addGroup(20, QStringLiteral("viewers"), {})
        && store.addGroup(10, QStringLiteral("操作员"), {QStringLiteral("login")})
        && store.addGroup(30, QStringLiteral("admins"), {QStringLiteral("login"), QStringLiteral("admin")})
        && CServiceHome::addUser(store, QStringLiteral("alice"), QStringLiteral("Alice Smith"), kAlicePw, {20, 10})
        && CServiceHome::addUser(store, QStringLiteral("bob"), QStringLiteral("Bob"), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("carol"), QString(), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("dave"), QString(), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("eve"), QStringLiteral("Shift Lead"), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("frank"), QStringLiteral("Shift Lead"), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("gina"), QString(), kPw, {})
        && CServiceHome::addUser(store, QStringLiteral("helen"), QString(), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("ivan"), QString(), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("张三"), QString(), kPw, {10})
        && CServiceHome::addUser(store, QStringLiteral("nopw"), QString(), std::string(), {10})
        && CServiceHome::addUser(store, QStringLiteral("many"), QString(), kPw, {});
    // bob's validity ended an hour ago, far enough back that the rows for expired users do not
    // depend on how fast the test runs.
    ok = ok && store.userByLogin(QStringLiteral("bob"), found, u) && store.setValidUntil(u.id, now - 3600);
    ok = ok && store.userByLogin(QStringLiteral("carol"), found, u) && store.lockUser(u.id, 0);
    // dave may log in only at a station that is not the one under test and so gets -1010. ivan's
    // list below holds the same foreign station plus kStation, which shows that the whole list is
    // searched and not just its first entry.
    ok = ok && store.userByLogin(QStringLiteral("dave"), found, u)
        && store.setStations(u.id, false, {QStringLiteral("elsewhere")});
    ok = ok && store.userByLogin(QStringLiteral("helen"), found, u) && store.setDisabled(u.id, true);
    ok = ok && store.userByLogin(QStringLiteral("ivan"), found, u)
        && store.setStations(u.id, false, {QStringLiteral("elsewhere"), QLatin1String(CServiceHome::kStation)});
    if (!ok)
        qWarning("seeding %s: %s", qPrintable(profile), qPrintable(store.lastError()));
    // A user in kManyGroups groups (ids 1000 on), more than one answer of a
    // 16-bit value count could carry.
    return ok
        && m_home->exec(profile, QStringLiteral("INSERT INTO user_groups (id, name) WITH RECURSIVE n (i) AS "
                                                "(SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                                "SELECT i, 'many-' || i FROM n")
                                     .arg(999 + kManyGroups))
        && m_home->exec(profile, QStringLiteral("INSERT INTO memberships (user_id, group_id) SELECT u.id, g.id "
                                                "FROM users u, user_groups g "
                                                "WHERE u.login_name = 'many' AND g.id >= 1000"));
}

bool TestPermService::seeded(const QString &backend, QString &profile)
{
    // QMap::value() gives an empty string for a backend that was never set up and, unlike
    // operator[], adds no entry that init() would later run its queries on.
    profile = m_seeded.value(backend);
    return !profile.isEmpty();
}

// This has to be a macro: QVERIFY leaves the calling test with a return, which inside a helper
// function would only leave the helper. It declares profile and service in the caller's scope, so
// it can stand once per function. The QVERIFY after BI_REQUIRE_PG catches the case of a backend
// that is missing although the server is there.
#define SEEDED(backend, profile)                                                          \
    QString profile;                                                                      \
    if (!seeded(backend, profile))                                                        \
        BI_REQUIRE_PG(m_pg);                                                              \
    QVERIFY(!profile.isEmpty());                                                          \
    CPermMngApi &service = *m_services[backend]

// Read together, the rows fix the order of the checks: the name (-1000, -1006, -1007), then the
// lock (-1013), then the password (-1011), and only then expiry, station and group. Where two
// reasons apply at once, as for helen with a wrong password, the earlier one must be answered.
void TestPermService::loginCodes_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("groupId");
    QTest::addColumn<int>("expected");
    struct Row
    {
        const char *tag;
        QByteArray name;
        QByteArray password;
        int groupId;
        int expected;
    };
    const QByteArray alicePw = QByteArray::fromStdString(kAlicePw);
    const QByteArray pw = QByteArray::fromStdString(kPw);
    // The rows with groupId 0 and -5 depend on the seeding order. alice was put in group 20 before
    // group 10; by lowest id the service picks 10, which has the login permission, and answers 0.
    // Picking the first membership made would choose 20, which lacks it, and answer 1.
    const Row rows[] = {
        {"success in a given group", "alice", alicePw, 10, 0},
        {"first group by id for groupId 0", "alice", alicePw, 0, 0},
        {"first group by id for a negative groupId", "alice", alicePw, -5, 0},
        {"unique display name", "Alice Smith", alicePw, 10, 0},
        {"empty name", "", alicePw, 10, -1000},
        {"empty name and password", "", "", 0, -1000},
        {"unknown user", "nobody", alicePw, 10, -1006},
        {"name differs in case", "Alice", alicePw, 10, -1006},
        {"display name of two users", "Shift Lead", pw, 10, -1007},
        {"station not allowed", "dave", pw, 10, -1010},
        {"station in the allowed list", "ivan", pw, 10, 0},
        {"wrong password", "alice", "wrong", 10, -1011},
        {"empty password", "alice", "", 10, -1011},
        {"user without a password", "nopw", "", 10, -1011},
        {"expired user", "bob", pw, 10, -1012},
        {"disabled user", "helen", pw, 10, -1012},
        {"locked user", "carol", pw, 10, -1013},
        {"not in the group", "alice", alicePw, 30, -1014},
        {"no groups at all", "gina", pw, 0, -1014},
        {"group without the login permission", "alice", alicePw, 20, 1},
        {"UTF-8 login name", "张三", pw, 10, 0},
        // A wrong password tells nothing of expiry, station or group.
        {"wrong password, expired user", "bob", "wrong", 10, -1011},
        {"wrong password, disabled user", "helen", "wrong", 10, -1011},
        {"wrong password, station not allowed", "dave", "wrong", 10, -1011},
        {"wrong password, not in the group", "alice", "wrong", 30, -1011},
        {"wrong password, no login permission", "alice", "wrong", 20, -1011},
        // A locked user is refused before the password is looked at.
        {"wrong password, locked user", "carol", "wrong", 10, -1013},
    };
    // Rows for both backends are always added, even without a PostgreSQL server, so that a run
    // reports the missing ones instead of silently having fewer tests.
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        for (const Row &r : rows)
            QTest::addRow("%s: %s", qPrintable(backend), r.tag)
                << backend << r.name << r.password << r.groupId << r.expected;
    }
}

void TestPermService::loginCodes()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, password);
    QFETCH(int, groupId);
    QFETCH(int, expected);
    SEEDED(backend, profile);

    // The fourth argument, 0, asks for a session without an end, and the last one, false, for a
    // real login instead of a mere verification. Names and passwords go through bytes() so that
    // the service gets exactly the bytes of the row.
    QCOMPARE(service.userLogin(bytes(name), bytes(password), groupId, 0, "row note", false), expected);

    // The attempt is in the audit trail as entered, with its code.
    const QVariantList last = m_home->query(
        profile, QStringLiteral("SELECT user_name FROM audit ORDER BY id DESC LIMIT 1"));
    // Compared as bytes, not as text. A login by display name must be recorded as Alice Smith and
    // not as the login name it was resolved to, and a name that matches nobody is kept too.
    QCOMPARE(last.value(0).toByteArray(), name);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT code FROM audit ORDER BY id DESC LIMIT 1")).toInt(),
             expected);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT action FROM audit ORDER BY id DESC LIMIT 1")).toString(),
             QStringLiteral("login"));
    // A session exists exactly after a successful login.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), expected == 0 ? 1 : 0);
}

void TestPermService::checkCodes_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("expected");
    const QByteArray pw = QByteArray::fromStdString(kPw);
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        // QTest::addRow returns a reference to the new row, but a lambda with a deduced return
        // type would return a copy of it. The lambda hands back the address instead, and each line
        // below dereferences it before streaming its values in.
        const auto row = [&](const char *tag) { return &QTest::addRow("%s: %s", qPrintable(backend), tag); };
        *row("success") << backend << QByteArray("alice") << QByteArray::fromStdString(kAlicePw) << 0;
        *row("display name") << backend << QByteArray("Alice Smith") << QByteArray::fromStdString(kAlicePw) << 0;
        *row("no group needed") << backend << QByteArray("gina") << pw << 0;
        *row("empty name") << backend << QByteArray() << pw << -1000;
        *row("unknown") << backend << QByteArray("nobody") << pw << -1006;
        *row("ambiguous") << backend << QByteArray("Shift Lead") << pw << -1007;
        *row("station") << backend << QByteArray("dave") << pw << -1010;
        *row("wrong password") << backend << QByteArray("alice") << QByteArray("x") << -1011;
        *row("expired") << backend << QByteArray("bob") << pw << -1012;
        *row("locked") << backend << QByteArray("carol") << pw << -1013;
    }
}

void TestPermService::checkCodes()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, password);
    QFETCH(int, expected);
    SEEDED(backend, profile);

    QCOMPARE(service.checkUserPwd(bytes(name), bytes(password)), expected);
    // checkUserPwd is audited under its own action name, which keeps password checks apart from
    // logins in the trail although both can give the same codes.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT action FROM audit ORDER BY id DESC LIMIT 1")).toString(),
             QStringLiteral("check"));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT code FROM audit ORDER BY id DESC LIMIT 1")).toInt(),
             expected);
    // Even a successful check opens no session; only userLogin does. init() emptied the table
    // before this row, so the count can only come from the call above.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 0);
    // The sum runs over all users, so a failure charged to the wrong user would show as well. Only
    // a wrong password counts: an ambiguous name, a refused station, an expired user or a locked
    // one leaves the sum at 0.
    const int failures = m_home->scalar(profile, QStringLiteral("SELECT SUM(failures) FROM users")).toInt();
    QCOMPARE(failures, expected == -1011 ? 1 : 0);
}

void TestPermService::userGroups_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("groups");
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        const auto row = [&](const char *tag) { return &QTest::addRow("%s: %s", qPrintable(backend), tag); };
        // Group 20 was created and assigned first, so this order holds only if the service sorts
        // by id. The Chinese group name also checks that names come back as UTF-8, since
        // userGroups() decodes them with fromStdString.
        const QStringList alice = {QStringLiteral("10 操作员"), QStringLiteral("20 viewers")};
        *row("login name, ordered by id") << backend << QByteArray("alice") << 0 << alice;
        *row("display name") << backend << QByteArray("Alice Smith") << 0 << alice;
        *row("no groups") << backend << QByteArray("gina") << 0 << QStringList();
        *row("empty name") << backend << QByteArray() << -1000 << QStringList();
        *row("unknown") << backend << QByteArray("nobody") << -1006 << QStringList();
        *row("ambiguous") << backend << QByteArray("Shift Lead") << -1007 << QStringList();
        QStringList many;
        for (int id = 1000; id < 1000 + kManyGroups; ++id)
            many << QStringLiteral("%1 many-%1").arg(id);
        *row("in 3000 groups") << backend << QByteArray("many") << 0 << many;
    }
}

void TestPermService::userGroups()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, name);
    QFETCH(int, expected);
    QFETCH(QStringList, groups);
    SEEDED(backend, profile);

    // The vector goes in with an entry already in it. The service must replace the content and not
    // append to it, and must leave it empty on an error: the rows with -1000, -1006 and -1007
    // expect no groups at all.
    std::vector<SUsergIdName> out = {{99, "left over"}};
    QCOMPARE(service.getUserGroups(bytes(name), out), expected);
    QStringList got;
    for (const SUsergIdName &g : out)
        got << QStringLiteral("%1 %2").arg(g.usergId).arg(QString::fromStdString(g.usergName));
    QCOMPARE(got, groups);
}

// A host whose local encoding is not UTF-8 types names in its own: the
// service reads them in the caller's encoding, through a daemon whatever the
// daemon's locale.
void TestPermService::localNameEncoding_data()
{
    CServiceHome::backendRows();
}

void TestPermService::localNameEncoding()
{
    QFETCH(QString, backend);
    SEEDED(backend, profile);
    QTextCodec *gb = QTextCodec::codecForName("GB18030");
    QVERIFY(gb);
    const QByteArray name = gb->fromUnicode(QStringLiteral("张三"));
    // Guards the test itself: if both encodings gave the same bytes, a service that ignored the
    // local encoding would pass.
    QVERIFY(name != QStringLiteral("张三").toUtf8());
    QTextCodec *before = QTextCodec::codecForLocale();
    // The locale codec is global to the process. The three results are therefore stored first and
    // compared only after the old codec is back, because a failing QCOMPARE returns at once and
    // would leave GB18030 set for every later test.
    QTextCodec::setCodecForLocale(gb);
    const int login = service.userLogin(bytes(name), kPw, 10, 0, "row note", false);
    const int check = service.checkUserPwd(bytes(name), kPw);
    std::vector<SUsergIdName> groups;
    const int listed = service.getUserGroups(bytes(name), groups);
    QTextCodec::setCodecForLocale(before);
    QCOMPARE(login, 0);
    QCOMPARE(check, 0);
    QCOMPARE(listed, 0);
    QCOMPARE(int(groups.size()), 1);
}

void TestPermService::sessions_data()
{
    CServiceHome::backendRows();
}

void TestPermService::sessions()
{
    QFETCH(QString, backend);
    SEEDED(backend, profile);
    // The difference of the two columns is the length granted, so the comparisons need no clock
    // and no tolerance: 30 minutes must give exactly 1800 seconds.
    const QString expiry = QStringLiteral("SELECT expires_at - started_at FROM sessions");

    // verifyOnly runs every check but opens no session.
    QCOMPARE(service.userLogin("alice", kAlicePw, 20, 30, "", true), 1);
    // The two verify-only calls differ just in the group. Group 20 lacks the login permission and
    // gives 1, while group 10 gives 0, so the permission check is not skipped when no session is
    // wanted.
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 30, "", true), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT action FROM audit ORDER BY id DESC LIMIT 1")).toString(),
             QStringLiteral("login-verify"));

    // expireTime is in minutes; the note is kept with the session.
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 30, "shift start", false), 0);
    QCOMPARE(m_home->scalar(profile, expiry).toLongLong(), 30 * 60LL);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT note FROM sessions")).toByteArray(),
             QByteArray("shift start"));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT note FROM audit ORDER BY id DESC LIMIT 1")).toByteArray(),
             QByteArray("shift start"));

    // A second login on this station renews the session: 2, still one row.
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 0, "", false), 2);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 1);
    // An expireTime of 0 stores NULL, a session without an end. The renewal thus overwrites the 30
    // minutes granted before and does not keep the earlier expiry.
    QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT expires_at FROM sessions")).isNull());
    // The session is matched by the user and not by the name typed: the display name renews the
    // session opened as alice. Group 0 and a negative expireTime are accepted on this path too.
    QCOMPARE(service.userLogin("Alice Smith", kAlicePw, 0, -7, "", false), 2);

    // A session that has run out is not renewed but replaced.
    m_home->query(profile, QStringLiteral("UPDATE sessions SET expires_at = ?"),
                  {QDateTime::currentSecsSinceEpoch() - 10});
    // The code is 0 and not 2, since a session past its expires_at no longer counts as existing.
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 5, "", false), 0);
    QCOMPARE(m_home->scalar(profile, expiry).toLongLong(), 5 * 60LL);

    // Another user's session is no renewal for this one.
    QCOMPARE(service.userLogin("ivan", kPw, 10, 5, "", false), 0);
    // The two rows are alice's and ivan's. alice's expired session must not remain as a third.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 2);
}

void TestPermService::hostileInputs_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("expected");
    // One mebibyte serves once as a name and once as a password. Neither may bring the service
    // down or give a different code than a short wrong value would.
    const QByteArray mib(1024 * 1024, 'a');
    const QByteArray alicePw = QByteArray::fromStdString(kAlicePw);
    // The lengths given to QByteArray matter for the NUL rows, since the literal alone would end
    // at the first NUL. Three rows turn into a valid login if the bytes are handled loosely: a NUL
    // after alice, a broken UTF-8 byte dropped from the end of alice, and the right password
    // followed by NUL and x when read as a C string.
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        const auto row = [&](const char *tag) { return &QTest::addRow("%s: %s", qPrintable(backend), tag); };
        *row("quote or true") << backend << QByteArray("alice' OR '1'='1") << alicePw << -1006;
        *row("drop table") << backend << QByteArray("x'; DROP TABLE users; --") << alicePw << -1006;
        *row("comment") << backend << QByteArray("alice'--") << alicePw << -1006;
        *row("like wildcard") << backend << QByteArray("%") << alicePw << -1006;
        *row("1 MiB name") << backend << mib << alicePw << -1006;
        *row("NUL inside the name") << backend << QByteArray("alice\0x", 7) << alicePw << -1006;
        *row("NUL after the name") << backend << QByteArray("alice\0", 6) << alicePw << -1006;
        *row("invalid UTF-8") << backend << QByteArray("\xff\xfe\xc3") << alicePw << -1006;
        *row("truncated UTF-8 after a login name") << backend << QByteArray("alice\xe5") << alicePw << -1006;
        *row("1 MiB password") << backend << QByteArray("alice") << mib << -1011;
        *row("NUL inside the password") << backend << QByteArray("alice")
                                         << QByteArray::fromStdString(kAlicePw + std::string(1, '\0') + "x")
                                         << -1011;
        *row("password injection") << backend << QByteArray("alice") << QByteArray("' OR '1'='1") << -1011;
    }
}

void TestPermService::hostileInputs()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, password);
    QFETCH(int, expected);
    SEEDED(backend, profile);
    // Counted before the calls, so that the comparison afterwards shows whether the injected SQL
    // removed or added users.
    const int users = m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM users")).toInt();

    // The name is also passed as the note, which puts the same bytes through the note column and
    // lets one row test both length limits.
    QCOMPARE(service.userLogin(bytes(name), bytes(password), 10, 0, bytes(name), false), expected);
    QCOMPARE(service.checkUserPwd(bytes(name), bytes(password)), expected);
    std::vector<SUsergIdName> groups;
    // getUserGroups takes no password. The rows that expect -1011 carry the valid name alice, so
    // here they must give 0; a bad name gives the same code as in the two calls above.
    QCOMPARE(service.getUserGroups(bytes(name), groups), expected == -1011 ? 0 : expected);

    // Nothing changed but the failure count; the audit holds the name as
    // entered, cut to its first bytes, with the length it had.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), users);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT user_name FROM audit ORDER BY id DESC LIMIT 1")).toByteArray(),
             name.left(CPermStore::kMaxAuditName));
    // The length recorded is that of the whole name. For the 1 MiB row it must read 1048576
    // although user_name holds only the first kMaxAuditName bytes.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT name_length FROM audit ORDER BY id DESC LIMIT 1")).toInt(),
             name.size());
    // Restricted to the login action because userLogin is the only one of the three calls that is
    // given a note; the newest row of the other calls would not show it.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT length(note) FROM audit WHERE action = 'login'"
                                                    " ORDER BY id DESC LIMIT 1")).toInt(),
             qMin(name.size(), CPermStore::kMaxAuditNote));
    // The table, the stored hash and the account must all still work. In the -1011 rows alice has
    // just collected two failures, so this also relies on the shared profile's failure limit being
    // higher than that.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
}

void TestPermService::lockout_data()
{
    // sessions_data() adds just the backend rows. Other tests below borrow it in the same way, so
    // a column added there would reach all of them.
    sessions_data();
}

void TestPermService::lockout()
{
    QFETCH(QString, backend);
    // A profile of its own keeps the low limit of 3 and the locked alice away from the tests that
    // share the seeded profiles.
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), 3}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    {
        // The seeding store lives only in this block, so it is destroyed before the service starts
        // to work on the same profile.
        CPermStore store(profile, QStringLiteral("lockout-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    CPermMngService service(profile);
    const QString failures = QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'");

    // A success resets the count.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 2);
    // Two failures stay below the limit of 3, so the right password still works. Without the reset
    // to 0 the next wrong password would be the third and would lock too early.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 0);

    // The third failure in a row locks; the lock holds against the right
    // password and is not counted further.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    // Check and login feed the same counter: check, login, check makes 1, 2, 3. The call that
    // reaches the limit is itself still answered with -1011; the refusal with -1013 starts with
    // the next call, even for the right password.
    QCOMPARE(service.userLogin("alice", "wrong", 0, 0, "", false), -1011);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1013);
    QCOMPARE(service.userLogin("alice", "wrong", 0, 0, "", false), -1013);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 3);
    const qint64 lockedUntil =
        m_home->scalar(profile, QStringLiteral("SELECT locked_until FROM users")).toLongLong();
    // The default lock lasts 900 seconds. The lower bound of 800 leaves a slow machine 100 seconds
    // since the lock was set, and the upper bound can be exact because the clock has only moved on
    // since then.
    QVERIFY(lockedUntil > QDateTime::currentSecsSinceEpoch() + 800); // 15 minutes by default
    QVERIFY(lockedUntil <= QDateTime::currentSecsSinceEpoch() + 900);

    // An administrator unlocks.
    {
        CPermStore store(profile, QStringLiteral("lockout-admin"));
        bool found = false;
        tqm_service::SPermUser user;
        // userByLogin can succeed without a match, so found has to be checked apart from the
        // return value before user.id is used.
        QVERIFY(store.open() && store.userByLogin(QStringLiteral("alice"), found, user) && found);
        QVERIFY(store.unlockUser(user.id));
    }
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 0);
}

void TestPermService::lockExpiry_data()
{
    sessions_data();
}

void TestPermService::lockExpiry()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), 2},
                                                         {QStringLiteral("lockout_seconds"), 60}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    {
        CPermStore store(profile, QStringLiteral("expiry-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    CPermMngService service(profile);
    // Moves the end of the lock into the past instead of waiting out the 60 seconds. The UPDATE
    // has no WHERE clause, which is fine only because alice is the one user in this profile.
    const auto lockRunsOut = [&] {
        m_home->query(profile, QStringLiteral("UPDATE users SET locked_until = ?"),
                      {QDateTime::currentSecsSinceEpoch() - 1});
    };

    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1013);
    const qint64 until = m_home->scalar(profile, QStringLiteral("SELECT locked_until FROM users")).toLongLong();
    QVERIFY(until > QDateTime::currentSecsSinceEpoch() + 30 && until <= QDateTime::currentSecsSinceEpoch() + 60);

    // When the lock has run out the password works again.
    lockRunsOut();
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), 0);

    // A failure after a run-out lock starts the count afresh.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    lockRunsOut();
    // The count stood at the limit of 2 when the lock ran out. Had it simply gone on, this failure
    // would make it 3 and lock alice again at once; it must be 1 with no locked_until, and so the
    // right password works in the last line.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), 1);
    QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT locked_until FROM users")).isNull());
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
}

void TestPermService::rehash_data()
{
    sessions_data();
}

void TestPermService::rehash()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    const QString hash = QStringLiteral("SELECT password_hash FROM users");
    {
        CPermStore store(profile, QStringLiteral("rehash-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    QVERIFY(m_home->scalar(profile, hash).toString().startsWith(QLatin1String("$argon2id$v=19$m=19456,t=2,p=1$")));

    // The order matters: alice's hash is made with the old iteration count, then the setting is
    // raised, and only then is the service created. It thus meets a stored hash that is weaker
    // than its settings ask for.
    m_home->setSetting(m_home->section(profile) + QStringLiteral("/hash_iterations"), 3);
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    // A failed check must not touch the hash. A new one can only be made from the right password,
    // which the service has in hand just when a check succeeds.
    QVERIFY(m_home->scalar(profile, hash).toString().contains(QLatin1String("t=2,")));
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    const QString renewed = m_home->scalar(profile, hash).toString();
    QVERIFY2(renewed.startsWith(QLatin1String("$argon2id$v=19$m=19456,t=3,p=1$")), qPrintable(renewed));
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    // Every new hash gets a fresh salt, so an identical string proves that the second success did
    // not hash again. A service that rehashed on each login would fail here although the
    // parameters match.
    QCOMPARE(m_home->scalar(profile, hash).toString(), renewed);
}

// A service verifies a name's password against the hash it met last while
// the store charges the attempt; what changed in the store meanwhile, here
// through a connection of an administrator's, decides all the same.
void TestPermService::passwordChangedBetweenAttempts_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("oldPasswordCode");
    QTest::addColumn<int>("newPasswordCode");
    for (const QString &backend : {QStringLiteral("sqlite"), QStringLiteral("postgres")}) {
        const auto row = [&](const char *change, int oldCode, int newCode) {
            QTest::addRow("%s: %s", qPrintable(backend), change) << backend << QString::fromLatin1(change) << oldCode
                                                                 << newCode;
        };
        // In the rows below, the old code belongs to kAlicePw and the new one to newPw. A removed
        // password lets neither in. After a rename the name leads to a different user with a
        // different hash. The lock gives -1013 for both, since it is decided before the password.
        row("password set anew", -1011, 0);
        row("password removed", -1011, -1011);
        row("name given to another user", -1011, 0);
        row("locked by an administrator", -1013, -1013);
    }
}

void TestPermService::passwordChangedBetweenAttempts()
{
    QFETCH(QString, backend);
    QFETCH(QString, change);
    QFETCH(int, oldPasswordCode);
    QFETCH(int, newPasswordCode);
    // The limit of 100 keeps failures from locking alice in between. The row with the removed
    // password makes six failing attempts, and a lock would turn the expected -1011 into -1013.
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), 100}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    const std::string newPw = "new-pass-word";
    CPermStore admin(profile, QStringLiteral("admin"));
    QVERIFY(admin.open() && admin.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")}));
    QVERIFY(CServiceHome::addUser(admin, QStringLiteral("alice"), QString(), kAlicePw, {10}));
    CPermMngService service(profile);
    // These successful calls have to come before the change: they make the service meet the old
    // hash, so that the attempts below test what happens when its knowledge is out of date.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 0, "", false), 0);

    bool found = false;
    tqm_service::SPermUser alice;
    QVERIFY(admin.userByLogin(QStringLiteral("alice"), found, alice) && found);
    const tqm_service::CPermProfile &p = admin.profile();
    if (change == QLatin1String("password set anew")) {
        // Hashed with the profile's own cost settings, so the service has no reason to renew the
        // hash at the first success and the test stays about the changed password.
        QVERIFY(admin.setPasswordHash(alice.id, CPasswordHasher(p.hashMemoryBytes, p.hashIterations).hash(newPw)));
    } else if (change == QLatin1String("password removed")) {
        QVERIFY(admin.setPasswordHash(alice.id, QByteArray()));
    } else if (change == QLatin1String("name given to another user")) {
        // Renaming by id keeps the old user's row and hash. The name alice then belongs to a new
        // user with another id, so anything remembered under the name alone would still accept the
        // old password.
        m_home->query(profile, QStringLiteral("UPDATE users SET login_name = 'alice-before' WHERE id = ?"), {alice.id});
        QVERIFY(CServiceHome::addUser(admin, QStringLiteral("alice"), QString(), newPw, {10}));
    } else {
        QVERIFY(admin.lockUser(alice.id, 0));
    }

    for (const bool login : {false, true}) {
        const auto attempt = [&](const std::string &password) {
            if (!login)
                return service.checkUserPwd("alice", password);
            // A session left from an earlier attempt would make a successful login return 2, a
            // renewal, instead of the 0 that the rows expect.
            m_home->query(profile, QStringLiteral("DELETE FROM sessions"));
            return service.userLogin("alice", password, 10, 0, "", false);
        };
        // The old password is tried again after the new one, because the service has by then met
        // the new hash and must not fall back to accepting what it knew before.
        QCOMPARE(attempt(kAlicePw), oldPasswordCode);
        QCOMPARE(attempt(newPw), newPasswordCode);
        QCOMPARE(attempt(kAlicePw), oldPasswordCode);
    }
}

void TestPermService::hasherMinimum()
{
    // Settings below the minimum are raised to it.
    const CPasswordHasher weak(1024 * 1024, 1);
    QCOMPARE(weak.memoryBytes(), quint64(CPasswordHasher::kMinMemoryBytes));
    QCOMPARE(weak.iterations(), quint64(CPasswordHasher::kMinIterations));
    // Argon2 writes its memory cost in KiB, so the 1 MiB asked for would read m=1024 if it were
    // not raised; the prefix checked below shows m=19456 and two iterations instead.
    const QByteArray hash = weak.hash("pw");
    QVERIFY2(hash.startsWith("$argon2id$v=19$m=19456,t=2,p=1$"), hash.constData());
    QVERIFY(weak.verify(hash, "pw"));
    QVERIFY(!weak.verify(hash, "pW"));
    QVERIFY(!weak.verify(QByteArray(), "pw"));
    // An empty or malformed stored hash makes verify() return false, the same as a wrong password.
    // Users without a password depend on that.
    QVERIFY(!weak.verify("not a hash", "pw"));
    QVERIFY(!weak.needsRehash(hash));
    // Only the memory differs here, with iterations equal to those in the hash, so needsRehash()
    // must look at more than the iteration count.
    QVERIFY(CPasswordHasher(CPasswordHasher::kMinMemoryBytes * 2, 2).needsRehash(hash));
    // An over-long password gives an empty hash rather than a hash of its first bytes, so callers
    // have to check for an empty result. Cutting it short would make different long passwords
    // interchangeable.
    QVERIFY(weak.hash(std::string(CPasswordHasher::kMaxPasswordBytes + 1, 'x')).isEmpty());
    // Two hashes of one password differ by their salt.
    QVERIFY(weak.hash("pw") != hash);
}

void TestPermService::noSecretsStored_data()
{
    sessions_data();
}

void TestPermService::noSecretsStored()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), 2}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    // The two strings are distinctive enough that finding one in a dump or a file can only come
    // from the calls of this test.
    const QByteArray secret = "Zebra-Secret-4711";
    const QByteArray wrong = "Wrong-Guess-0815";
    {
        CPermStore store(profile, QStringLiteral("secret-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), bytes(secret), {}));
        QVERIFY(store.addGroup(10, QStringLiteral("ops"), {QStringLiteral("login")}));
        bool found = false;
        tqm_service::SPermUser user;
        QVERIFY(store.userByLogin(QStringLiteral("alice"), found, user) && store.addMembership(user.id, 10));
    }
    CPermMngService service(profile);
    QCOMPARE(service.userLogin("alice", bytes(secret), 10, 0, "", false), 0);
    QCOMPARE(service.checkUserPwd("alice", bytes(wrong)), -1011);
    QCOMPARE(service.userLogin("alice", bytes(wrong), 10, 0, "", false), -1011); // locks: logged
    // The limit is 2, so the two wrong guesses above locked alice and the right password is now
    // refused. Success, failure, the locking failure and the refusal have then each had a chance
    // to write the password somewhere.
    QCOMPARE(service.checkUserPwd("alice", bytes(secret)), -1013);

    QByteArray stored;
    for (const QString &table : {QStringLiteral("audit"), QStringLiteral("sessions"), QStringLiteral("users")})
        stored += m_home->dump(profile, table);
    // Makes sure that the dumps hold data at all. With an empty result the two negative checks
    // below would pass without saying anything.
    QVERIFY(stored.contains("alice"));
    QVERIFY(!stored.contains(secret));
    QVERIFY(!stored.contains(wrong));

    // Neither in the store's files nor in the log.
    QDirIterator files(m_home->path(), QDir::Files, QDirIterator::Subdirectories);
    QByteArray log;
    // The whole home is read, including the settings, the SQLite files with their side files, and
    // what other tests left there. For the PostgreSQL backend the stored rows are covered by the
    // table dumps above.
    while (files.hasNext()) {
        QFile f(files.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY2(!content.contains(secret) && !content.contains(wrong), qPrintable(f.fileName()));
        if (f.fileName().endsWith(QLatin1String(".log")))
            log += content;
    }
    // This proves that the log was found and written to, so the absence of the passwords in it
    // means something. It also fixes the wording of the lock message.
    QVERIFY2(log.contains("user alice locked after 2 failed password checks"), log.constData());
}

void TestPermService::sqliteDownAtInitThenBack()
{
    // The store's folder is taken by a file: nothing can open it, not even root.
    const QString blocker = m_home->path() + QStringLiteral("/data/blocked");
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/data")));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // No pause between attempts: the test puts the store right at once.
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"),
                                               {{QStringLiteral("sqlite_file"), QStringLiteral("blocked/perm.db")},
                                                {QStringLiteral("store_retry_ms"), 0}});
    CPermMngService service(profile);
    QCOMPARE(service.init(), -1);
    // A failed init() must leave the object usable: it can be called again, and the other calls
    // below report -1 instead of crashing.
    QCOMPARE(service.init(), -1);
    QCOMPARE(service.userLogin("alice", kAlicePw, 0, 0, "", false), -1);
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1);
    std::vector<SUsergIdName> groups = {{1, "stale"}};
    QCOMPARE(service.getUserGroups("alice", groups), -1);
    // The stale entry must be gone even though the store could not be opened, so a caller that
    // ignores the code does not work with old groups.
    QVERIFY(groups.empty());

    // The folder is put right and the store made: the next call opens it.
    QVERIFY(QFile::remove(blocker));
    QVERIFY(QDir().mkpath(blocker));
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1); // no store yet: none is made
    QVERIFY(CPermStore(profile, QStringLiteral("down-init")).open(CPermStore::OpenMode::Create));
    // The code moves from -1 to -1006 on the same service object: the store now opens but holds no
    // users yet. No new init() is needed, as each call tries to open the store itself.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1006);
    {
        CPermStore store(profile, QStringLiteral("down-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    // init() reports the present state, so it now gives 0 on the object whose first calls failed.
    QCOMPARE(service.init(), 0);
}

void TestPermService::failedOpenWaitsBeforeRetry()
{
    const QString blocker = m_home->path() + QStringLiteral("/data/blocked-retry");
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/data")));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString profile = m_home->addProfile(
        QStringLiteral("sqlite"), {{QStringLiteral("sqlite_file"), QStringLiteral("blocked-retry/perm.db")},
                                   {QStringLiteral("store_retry_ms"), 3000}});
    CPermMngService service(profile);
    QCOMPARE(service.init(), -1);
    // The first tries again come soon and slow down to store_retry_ms: a
    // store that stays broken for a few seconds is tried at that pace.
    QElapsedTimer broken;
    broken.start();
    // Four seconds are longer than the 3000 ms limit, so the wait between tries has time to grow
    // to its full length. Whether a given call tries the store or is still waiting, the answer
    // must be -1.
    while (broken.elapsed() < 4000) {
        QCOMPARE(service.init(), -1);
        QTest::qWait(50);
    }

    // Put right at once, the store is not tried again before the interval
    // has passed; then the next call opens it.
    QVERIFY(QFile::remove(blocker));
    QVERIFY(QDir().mkpath(blocker));
    QVERIFY(CPermStore(profile, QStringLiteral("retry-init")).open(CPermStore::OpenMode::Create));
    // The store is already good here, so this -1 comes from the waiting time alone.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1);
    // The macro repeats the call until it gives -1006, meaning that the store is open and has no
    // such user. The 10 seconds leave ample room beyond the longest wait of 3 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(service.checkUserPwd("alice", kAlicePw), -1006, 10000);
}

void TestPermService::sqliteBusyDuringUse()
{
    // A short busy timeout keeps the test quick, since the call made under the foreign lock has to
    // sit it out before it can fail.
    const QString profile =
        m_home->addProfile(QStringLiteral("sqlite"), {{QStringLiteral("sqlite_busy_timeout_ms"), 200}});
    {
        CPermStore store(profile, QStringLiteral("busy-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    CPermMngService service(profile);
    // Opens the service's connection before the lock is taken, so that the failure below happens
    // during use and not while opening.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);

    // Another station holds the write lock for longer than the busy timeout:
    // a failure that cannot be counted is not answered as a wrong password.
    {
        // The inner block ends the life of db and q before removeDatabase() is called; Qt warns
        // and leaves queries without a valid connection when one is removed while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy-holder"));
        db.setDatabaseName(tqm_service::CPermProfile::load(profile).sqliteFile);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QCOMPARE(service.checkUserPwd("alice", "wrong"), -1);
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("busy-holder"));

    // The lock is gone: the service works again on a new connection.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    // The count is 1 and not 2: the attempt made under the lock got -1 and left nothing behind to
    // be counted later.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), 1);
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
}

void TestPermService::postgresDownAtInitThenBack()
{
    BI_REQUIRE_PG(m_pg);
    // Port 1 is never the test server's: the connection is refused at once.
    const QString profile = m_home->addProfile(QStringLiteral("postgres"), {{QStringLiteral("store_retry_ms"), 0}});
    QVERIFY(!profile.isEmpty());
    // The port is changed only after addProfile() has finished with the right one, and before the
    // service is created, so the service starts out with a server it cannot reach.
    m_home->setSetting(m_home->section(profile) + QStringLiteral("/pg_port"), 1);
    CPermMngService service(profile);
    QCOMPARE(service.init(), -1);
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1);
    QCOMPARE(service.userLogin("alice", kAlicePw, 0, 0, "", false), -1);

    // The settings name the right port again: the service picks it up.
    m_home->setSetting(m_home->section(profile) + QStringLiteral("/pg_port"), m_pg.port());
    // The service object is the same one, so it must have read the settings again when it retried;
    // holding on to port 1 would keep the answer at -1. With store_retry_ms at 0 it may try again
    // at once.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), -1006);
    {
        CPermStore store(profile, QStringLiteral("pgdown-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
}

void TestPermService::postgresConnectionLostDuringUse()
{
    BI_REQUIRE_PG(m_pg);
    const QString profile = m_home->addProfile(QStringLiteral("postgres"));
    QVERIFY(!profile.isEmpty());
    {
        CPermStore store(profile, QStringLiteral("lost-seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {}));
    }
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    const QString database = tqm_service::CPermProfile::load(profile).pgDatabase;
    const QString sessions = QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '%1'").arg(database);

    // The server drops the service's connection, as on a restart.
    QVERIFY(m_pg.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                     " WHERE datname = '%1'").arg(database)));
    // The first call after the loss must succeed itself. The service has to notice the dead
    // connection, connect again and finish the check without handing the caller a -1.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    // Exactly one failure must be counted, so repeating work after a reconnect must not charge an
    // attempt twice.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), 1);
}

void TestPermService::auditCommitsWithTheChange_data()
{
    CServiceHome::backendRows();
}

void TestPermService::auditCommitsWithTheChange()
{
    QFETCH(QString, backend);
    const bool postgres = backend == QLatin1String("postgres");
    if (postgres)
        BI_REQUIRE_PG(m_pg);
    const QString profile = m_home->addProfile(backend);
    QVERIFY(!profile.isEmpty());
    {
        CPermStore store(profile, QStringLiteral("audit-seed"));
        QVERIFY(store.open() && store.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kAlicePw, {10}));
    }
    CPermMngService service(profile);
    const QString failures = QStringLiteral("SELECT failures FROM users");
    const QString sessions = QStringLiteral("SELECT COUNT(*) FROM sessions");
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM audit");

    // The audit trail refuses every row: the changes it would record are
    // not made either.
    if (postgres) {
        // A PostgreSQL trigger needs a function to call, so one that raises an exception is made
        // first. In the SQLite branch the trigger body itself can abort the insert.
        QVERIFY(m_home->exec(profile, QStringLiteral("CREATE FUNCTION refuse_row() RETURNS trigger LANGUAGE plpgsql"
                                                     " AS $$BEGIN RAISE EXCEPTION 'refused'; END$$")));
        QVERIFY(m_home->exec(profile, QStringLiteral("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit"
                                                     " FOR EACH ROW EXECUTE FUNCTION refuse_row()")));
    } else {
        QVERIFY(m_home->exec(profile, QStringLiteral("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit"
                                                     " BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    // A wrong password would normally raise the failure count, and the right one would open a
    // session. Both must give -1 and leave the three counts at 0, which holds only if the change
    // and its audit row share one transaction.
    QCOMPARE(service.userLogin("alice", "wrong", 10, 0, "", false), -1);
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 0, "", false), -1);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, sessions).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, rows).toInt(), 0);

    // The trail takes rows again: each change commits with its row.
    QVERIFY(m_home->exec(profile, postgres ? QStringLiteral("DROP TRIGGER refuse_audit ON audit")
                                           : QStringLiteral("DROP TRIGGER refuse_audit")));
    QCOMPARE(service.userLogin("alice", "wrong", 10, 0, "", false), -1011);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 1);
    QCOMPARE(service.userLogin("alice", kAlicePw, 10, 0, "", false), 0);
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, sessions).toInt(), 1);
    // Just these two codes in this order: the two attempts refused by the trigger left no rows,
    // neither at the time nor written later.
    QCOMPARE(m_home->query(profile, QStringLiteral("SELECT code FROM audit ORDER BY id")),
             QVariantList({-1011, 0}));
}

void TestPermService::keptStatementsHoldNoReadLock()
{
    SEEDED(QStringLiteral("sqlite"), profile);
    // Each call reads single rows of statements that could give more.
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
    std::vector<SUsergIdName> groups;
    QCOMPARE(service.getUserGroups("alice", groups), 0);
    // Group 0 makes the service look up alice's groups and use the first, while verify-only avoids
    // opening a session.
    QCOMPARE(service.userLogin("alice", kAlicePw, 0, 0, "", true), 0);

    // A checkpoint that truncates the log must have no reader left: it gets
    // through at once only when the service's kept statements read nothing.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("checkpointer"));
        db.setDatabaseName(tqm_service::CPermProfile::load(profile).sqliteFile);
        // With a timeout of 0 the checkpoint does not wait for a reader to finish but reports it
        // at once, so a read lock held even briefly too long is not hidden.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("checkpointer"));
    QCOMPARE(service.checkUserPwd("alice", kAlicePw), 0);
}

void TestPermService::instances()
{
    using tqm_service::getPermMngInstance;
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"));
    const std::string name = profile.toStdString();

    // Without permission to create, the function finds no object for this profile yet and returns
    // null. The same call after the threads have run must return the shared object.
    QVERIFY(!getPermMngInstance(name, false));
    QVERIFY(!getPermMngInstance("no-such-profile", true));
    QVERIFY(!getPermMngInstance("", true));
    // The profile name with a NUL byte appended is a different, unknown name. Treated as a C
    // string it would match the real profile.
    QVERIFY(!getPermMngInstance(name + std::string(1, '\0'), true));

    // Many threads ask at once: all get the one object.
    std::vector<boost::shared_ptr<CPermMngApi>> got(8);
    std::vector<std::thread> threads;
    // Each thread writes to a slot of its own and only reads name. The vector already has its
    // eight elements, so the references stay valid, and the slots are read only after every thread
    // has been joined.
    for (auto &slot : got)
        threads.emplace_back([&slot, &name] { slot = getPermMngInstance(name, true); });
    for (std::thread &t : threads)
        t.join();
    // Checked before the comparison, because eight null pointers would also all be equal.
    QVERIFY(got.front());
    for (const auto &p : got)
        QCOMPARE(p.get(), got.front().get());
    QCOMPARE(getPermMngInstance(name, false).get(), got.front().get());
    QVERIFY(getPermMngInstance(name, true).get() != getPermMngInstance("base", true).get());
    // The order of evaluation of the two arguments does not matter, because the line above has
    // already created the base instance for the call with false to find.
    QCOMPARE(getPermMngInstance("base", false).get(), getPermMngInstance("base", true).get());

    // init is idempotent.
    QCOMPARE(got.front()->init(), 0);
    QCOMPARE(got.front()->init(), 0);
}

void TestPermService::baseProfileUsesEmbeddedStore()
{
    // The settings name no [perm_mng] section: base is the embedded store,
    // used once it is made.
    const boost::shared_ptr<CPermMngApi> base = tqm_service::getPermMngInstance("base", true);
    QVERIFY(base);
    const QString file = m_home->path() + QStringLiteral("/data/perm_mng.db");
    // An instance of base was already requested in instances(), so this also shows that getting
    // one makes no database file. It holds only as long as no earlier test creates the base store.
    QVERIFY(!QFile::exists(file));
    QVERIFY(CPermStore(QStringLiteral("base"), QStringLiteral("base-init")).open(CPermStore::OpenMode::Create));
    QCOMPARE(base->init(), 0);
    QCOMPARE(base->checkUserPwd("nobody", "pw"), -1006);
    QVERIFY(QFile::exists(file));
    // SQLite normally deletes this side file when the last connection closes, so it has to be
    // looked for while base still has the store open.
    QVERIFY(QFile::exists(file + QStringLiteral("-wal")));
    QCOMPARE(m_home->scalar(QStringLiteral("base"), QStringLiteral("PRAGMA journal_mode")).toString(),
             QStringLiteral("wal"));
    // A new store must come out at the latest schema version straight away. The loop below then
    // confirms that some of the tables really exist and are not just claimed by the version
    // number.
    QCOMPARE(m_home->scalar(QStringLiteral("base"), QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
             CSchemaMigrations::latestVersion());
    for (const QString &table : {QStringLiteral("one_time_passwords"), QStringLiteral("identify_requests"),
                                 QStringLiteral("face_fallback"), QStringLiteral("face_templates")}) {
        QCOMPARE(m_home->scalar(QStringLiteral("base"),
                                QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ?"), {table})
                     .toInt(),
                 1);
    }
}

// Runs the tests with a QCoreApplication, so no display or GUI platform is needed. The moc output
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestPermService)
#include "tst_permservice.moc"
