// Stations on PostgreSQL at scale and through a failover: a connection idle
// for pg_idle_release_s is ended by the server and the next call opens a new
// one without an error; stations that name a primary and its standby go on
// when the primary dies and the standby is promoted, with every counted
// failure and every session kept and none half-written.
#include "CPermMngService.h"
#include "CPermStore.h"
#include "CPermProfile.h"
#include "CPgCluster.h"
#include "CPgConnectOptions.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CSqlRows.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using tqm_service::CPermMngService;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;
using tqm_service::CPgConnectOptions;

namespace {

const int kGroup = 1;
const char *const kPassword = "right password";
const char *const kVictim = "victim";

// What one station thread saw during the failover.
struct SStationCalls
{
    int loginsDone = 0;    // 0 or 2
    int loginsFailed = 0;  // -1: the outcome of an interrupted commit is not known
    std::atomic<int> loginsAfter{0}; // done after the promotion; the test waits on it
    int failuresCounted = 0; // -1011
    int checksFailed = 0;    // -1
    int other = 0;           // any other answer: a fault
};

} // namespace

class TestPermFailover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectOptions_data();
    void connectOptions();
    void ownStation_data();
    void ownStation();
    void idleRelease();
    void failover();

private:
    QVector<QVariantList> rowsOn(int port, const CPgCluster &cluster, const QString &database,
                                 const QString &sql, const QVariantList &values = QVariantList());

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermFailover::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

void TestPermFailover::connectOptions_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("idleReleaseS");
    QTest::addColumn<QString>("expected");
    // The profile's defaults: a 2 s connect timeout and a 2000 ms bound.
    const QString rest = QStringLiteral(" connect_timeout=2 target_session_attrs=read-write keepalives=1"
                                        " keepalives_idle=2 keepalives_interval=1 keepalives_count=3"
                                        " tcp_user_timeout=2000");
    const QString server = QStringLiteral(" options='-c statement_timeout=1500 -c lock_timeout=1500"
                                          " -c client_min_messages=warning");
    QTest::newRow("one port") << QStringLiteral("5432") << 60
                              << QStringLiteral("port='5432'") + rest + server
                                     + QStringLiteral(" -c idle_session_timeout=60s'");
    QTest::newRow("a port per host, kept for life")
        << QStringLiteral("5432,5433") << 0 << QStringLiteral("port='5432,5433'") + rest + server + QLatin1Char('\'');
    // A setting cannot add keywords of its own.
    QTest::newRow("quotes stay in the value") << QStringLiteral("5432' sslmode='disable") << 0
                                              << QStringLiteral("port='5432\\' sslmode=\\'disable'") + rest + server
                                                     + QLatin1Char('\'');
}

void TestPermFailover::connectOptions()
{
    QFETCH(QString, port);
    QFETCH(int, idleReleaseS);
    QFETCH(QString, expected);
    CPermProfile profile;
    profile.pgPort = port;
    profile.pgIdleReleaseS = idleReleaseS;
    QCOMPARE(CPgConnectOptions::options(profile), expected);
}

void TestPermFailover::ownStation_data()
{
    QTest::addColumn<QVariant>("station"); // the profile's own; invalid: none
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QVariant() << QString::fromLatin1(CServiceHome::kStation);
    QTest::newRow("blank") << QVariant(QStringLiteral("  ")) << QString::fromLatin1(CServiceHome::kStation);
    QTest::newRow("own") << QVariant(QStringLiteral(" st042 ")) << QStringLiteral("st042");
}

// A host that runs several stations gives each profile a station of its own.
void TestPermFailover::ownStation()
{
    QFETCH(QVariant, station);
    QFETCH(QString, expected);
    QVariantMap keys;
    if (station.isValid())
        keys.insert(QStringLiteral("station"), station);
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"), keys);
    QCOMPARE(CPermProfile::load(profile).station, expected);
}

void TestPermFailover::idleRelease()
{
    BI_REQUIRE_PG(m_pg);
    const QString profile = m_home->addProfile(QStringLiteral("postgres"), {{QStringLiteral("pg_idle_release_s"), 1},
                                                                            {QStringLiteral("lockout_failures"), 0}});
    QVERIFY(!profile.isEmpty());
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kPassword, {}));
    }
    const QString database = CPermProfile::load(profile).pgDatabase;
    const QString connections =
        QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = ? AND pid <> pg_backend_pid()");

    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(m_home->scalar(profile, connections, {database}).toInt(), 1);
    // The server ends the idle station's session; nothing on the station runs.
    QTRY_COMPARE_WITH_TIMEOUT(m_home->scalar(profile, connections, {database}).toInt(), 0, 20000);
    // The next calls open a new connection and answer as if it never went.
    QCOMPARE(service.checkUserPwd("alice", "wrong"), -1011);
    QCOMPARE(service.checkUserPwd("alice", kPassword), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE code = -1011")).toInt(), 2);
}

QVector<QVariantList> TestPermFailover::rowsOn(int port, const CPgCluster &cluster, const QString &database,
                                               const QString &sql, const QVariantList &values)
{
    CSqlRows rows(QStringLiteral("QPSQL"), QStringLiteral("failover/check"));
    QSqlDatabase &db = rows.database();
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(port);
    db.setUserName(cluster.user());
    db.setPassword(cluster.password());
    db.setDatabaseName(database);
    QString error;
    const QVector<QVariantList> result = rows.run(sql, values, &error);
    if (!error.isEmpty())
        qWarning("check: %s", qPrintable(error));
    return result;
}

void TestPermFailover::failover()
{
    BI_REQUIRE_PG(m_pg);
    CPgCluster primary;
    CPgCluster standby;
    QVERIFY2(primary.start(), qPrintable(primary.lastError()));
    const QString database = QStringLiteral("failover");
    QVERIFY(rowsOn(primary.port(), primary, QStringLiteral("postgres"),
                   QStringLiteral("CREATE DATABASE failover")).isEmpty());
    QVERIFY2(standby.startStandbyOf(primary), qPrintable(standby.lastError()));

    const int stations = 4;
    const int retryMs = 300;
    const QString section = QStringLiteral("perm_mng.failover");
    m_home->setSetting(section + QStringLiteral("/pg_database"), database);
    m_home->setSetting(section + QStringLiteral("/pg_host"), QStringLiteral("127.0.0.1,127.0.0.1"));
    // The standby first: a station passes over a server that only reads.
    m_home->setSetting(section + QStringLiteral("/pg_port"),
                       QStringList{QString::number(standby.port()), QString::number(primary.port())});
    m_home->setSetting(section + QStringLiteral("/pg_user"), primary.user());
    m_home->setSetting(section + QStringLiteral("/pg_password"), primary.password());
    m_home->setSetting(section + QStringLiteral("/store_retry_ms"), retryMs);
    m_home->setSetting(section + QStringLiteral("/lockout_failures"), 0);
    const QString profile = QStringLiteral("failover");
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY2(store.open(CPermStore::OpenMode::Create), qPrintable(store.lastError()));
        QVERIFY(store.addGroup(kGroup, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QLatin1String(kVictim), QString(), kPassword, {}));
        for (int i = 0; i < stations; ++i)
            QVERIFY(CServiceHome::addUser(store, QStringLiteral("user%1").arg(i), QString(), kPassword, {kGroup}));
    }

    // Each station logs its own user in and fails a check for the shared
    // victim, over and over, while the primary dies and the standby takes over.
    std::atomic<bool> promoted{false};
    std::atomic<bool> stop{false};
    std::vector<SStationCalls> calls(stations);
    std::vector<std::thread> threads;
    for (int i = 0; i < stations; ++i) {
        threads.emplace_back([&, i] {
            CPermMngService service(profile);
            const std::string user = QStringLiteral("user%1").arg(i).toStdString();
            SStationCalls &mine = calls[i];
            while (!stop) {
                const bool after = promoted;
                const int login = service.userLogin(user, kPassword, kGroup, 30, std::string(), false);
                if (login == 0 || login == 2) {
                    ++mine.loginsDone;
                    mine.loginsAfter += after ? 1 : 0;
                } else if (login == -1) {
                    ++mine.loginsFailed;
                } else {
                    ++mine.other;
                }
                const int check = service.checkUserPwd(kVictim, "wrong");
                (check == -1011 ? mine.failuresCounted : check == -1 ? mine.checksFailed : mine.other)++;
            }
        });
    }
    QTest::qWait(1000);
    QVERIFY2(primary.kill(), qPrintable(primary.lastError()));
    QTest::qWait(200);
    QVERIFY2(standby.promote(), qPrintable(standby.lastError()));
    promoted = true;
    // After store_retry_ms every station is back.
    QTest::qWait(retryMs);
    {
        CPermMngService late(profile);
        QCOMPARE(late.checkUserPwd("user0", kPassword), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(calls.cbegin(), calls.cend(),
                                         [](const SStationCalls &c) { return c.loginsAfter >= 2; }),
                             60000);
    stop = true;
    for (std::thread &t : threads)
        t.join();

    int counted = 0;
    int uncertain = 0;
    for (int i = 0; i < stations; ++i) {
        const SStationCalls &c = calls[i];
        QCOMPARE(c.other, 0);
        counted += c.failuresCounted;
        uncertain += c.checksFailed;
        // Every login the station was told of is on the new primary; one
        // whose commit was cut off may or may not be.
        const int audited = rowsOn(standby.port(), standby, database,
                                   QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'login'"
                                                  " AND code IN (0, 2) AND user_name = ?"),
                                   {QStringLiteral("user%1").arg(i).toUtf8()})
                                .value(0)
                                .value(0)
                                .toInt();
        QVERIFY2(audited >= c.loginsDone && audited <= c.loginsDone + c.loginsFailed,
                 qPrintable(QStringLiteral("user%1: %2 logins audited, %3 answered, %4 cut off")
                                .arg(i).arg(audited).arg(c.loginsDone).arg(c.loginsFailed)));
    }
    // No counted failure is lost, and a failure is never counted without its
    // audit row nor the other way round. An attempt is charged with its audit
    // row before it is verified: one cut off before its answer was written
    // keeps the row's code -1, and is one of the calls answered -1.
    const QVector<QVariantList> victim =
        rowsOn(standby.port(), standby, database,
               QStringLiteral("SELECT failures, (SELECT COUNT(*) FROM audit WHERE action = 'check'"
                              " AND code IN (-1011, -1)), (SELECT COUNT(*) FROM audit WHERE action = 'check'"
                              " AND code = -1) FROM users WHERE login_name = ?"),
               {QLatin1String(kVictim)});
    QCOMPARE(victim.size(), 1);
    const int failures = victim.first().value(0).toInt();
    QVERIFY2(failures >= counted && failures <= counted + uncertain,
             qPrintable(QStringLiteral("%1 failures kept, %2 answered, %3 cut off").arg(failures).arg(counted).arg(uncertain)));
    QCOMPARE(victim.first().value(1).toInt(), failures);
    QVERIFY(victim.first().value(2).toInt() <= uncertain);
    // Each station's session is whole: one row, with its group.
    const QVector<QVariantList> sessions =
        rowsOn(standby.port(), standby, database,
               QStringLiteral("SELECT COUNT(*), MIN(group_id), MAX(group_id) FROM sessions"));
    QCOMPARE(sessions.value(0).value(0).toInt(), stations);
    QCOMPARE(sessions.value(0).value(1).toInt(), kGroup);
    QCOMPARE(sessions.value(0).value(2).toInt(), kGroup);

    // The old primary starts again as a primary, and a station lists it
    // first: it is behind the newest server the station has seen, and
    // refused before anything is written there.
    QVERIFY2(primary.restart(), qPrintable(primary.lastError()));
    m_home->setSetting(section + QStringLiteral("/pg_port"),
                       QStringList{QString::number(primary.port()), QString::number(standby.port())});
    const auto rowsOnOld = [&] {
        return rowsOn(primary.port(), primary, database, QStringLiteral("SELECT COUNT(*) FROM audit")).value(0).value(0).toInt();
    };
    const int before = rowsOnOld();
    {
        CPermMngService fenced(profile);
        QCOMPARE(fenced.checkUserPwd("user0", kPassword), -1);
        QCOMPARE(fenced.userLogin("user0", kPassword, kGroup, 30, std::string(), false), -1);
    }
    QCOMPARE(rowsOnOld(), before);
    QFile log(m_home->path() + QStringLiteral("/log/station.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("is behind the newest server of this store seen here"));
}

QTEST_GUILESS_MAIN(TestPermFailover)
#include "tst_permfailover.moc"
