// A primary whose synchronous standby goes down: connecting and reading
// still work, every commit waits for the standby. A call whose commit waits
// past the bound, or whose commit the server reports as made on the primary
// alone, answers -1, the calls after it answer -1 without touching the
// server until a probe commits again, and the stations are back by
// themselves once the standby is. Both servers are the test's own
// (tools/pgtest.sh start and standby).
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgCluster.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CSqlRows.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using tqm_service::CPermMngService;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;

namespace {

const char *const kRight = "right-pw";
const char *const kWrong = "wrong-pw";
const char *const kDatabase = "outage";
constexpr int kGroup = 10;

// What one station saw.
struct SStation
{
    int calls = 0;       // while the standby was down
    int refused = 0;     // of those, answered -1
    int slow = 0;        // of those, calls that took 100 ms or more
    int counted = 0;     // answered -1011, in the whole run
    int other = 0;       // any other answer: a fault
    std::atomic<bool> back{false}; // answered -1011 after the standby returned
    qint64 backMs = -1;  // how long after the return
};

} // namespace

class TestStandbyOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outage();
    void unconfirmedCommit_data();
    void unconfirmedCommit();

private:
    // A profile on the primary with alice, who may log in, and bound as
    // store_timeout_ms.
    QString seededProfile(int boundMs);
    QVector<QVariantList> onPrimary(const QString &sql, const QVariantList &values = QVariantList());

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    std::unique_ptr<CPgCluster> m_primary;
    std::unique_ptr<CPgCluster> m_standby;
};

void TestStandbyOutage::initTestCase()
{
    BI_REQUIRE_PG(m_pg);
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

// Each case on a primary and standby of its own: a failed case leaves no
// waiting commit behind for the next.
void TestStandbyOutage::init()
{
    m_primary.reset(new CPgCluster);
    m_standby.reset(new CPgCluster);
    QVERIFY2(m_primary->start(), qPrintable(m_primary->lastError()));
    QVERIFY(onPrimary(QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(kDatabase))).isEmpty());
    QVERIFY2(m_standby->startStandbyOf(*m_primary), qPrintable(m_standby->lastError()));
}

void TestStandbyOutage::cleanup()
{
    m_standby.reset();
    m_primary.reset();
}

QVector<QVariantList> TestStandbyOutage::onPrimary(const QString &sql, const QVariantList &values)
{
    CSqlRows rows(QStringLiteral("QPSQL"), QStringLiteral("outage/check"));
    QSqlDatabase &db = rows.database();
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(m_primary->port());
    db.setUserName(m_primary->user());
    db.setPassword(m_primary->password());
    db.setDatabaseName(sql.startsWith(QLatin1String("CREATE DATABASE")) ? QStringLiteral("postgres")
                                                                         : QLatin1String(kDatabase));
    QString error;
    const QVector<QVariantList> result = rows.run(sql, values, &error);
    if (!error.isEmpty())
        qWarning("check: %s", qPrintable(error));
    return result;
}

QString TestStandbyOutage::seededProfile(int boundMs)
{
    const QString section = QStringLiteral("perm_mng.outage");
    m_home->setSetting(section + QStringLiteral("/pg_database"), QLatin1String(kDatabase));
    m_home->setSetting(section + QStringLiteral("/pg_host"), QStringLiteral("127.0.0.1"));
    m_home->setSetting(section + QStringLiteral("/pg_port"), QString::number(m_primary->port()));
    m_home->setSetting(section + QStringLiteral("/pg_user"), m_primary->user());
    m_home->setSetting(section + QStringLiteral("/pg_password"), m_primary->password());
    m_home->setSetting(section + QStringLiteral("/store_timeout_ms"), boundMs);
    m_home->setSetting(section + QStringLiteral("/store_retry_ms"), 300);
    m_home->setSetting(section + QStringLiteral("/lockout_failures"), 0);
    const QString profile = QStringLiteral("outage");
    CPermStore store(profile, QStringLiteral("seed"));
    const bool ok = store.open(CPermStore::OpenMode::Create)
        && store.addGroup(kGroup, QStringLiteral("operators"), {QStringLiteral("login")})
        && CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kRight, {kGroup});
    if (!ok)
        qWarning("seeding: %s", qPrintable(store.lastError()));
    return ok ? profile : QString();
}

// Stations that fail alice's password every 10 ms through a standby
// outage: after its first call each answers -1 without writing anything
// until the standby is back, and then counts failures again by itself.
void TestStandbyOutage::outage()
{
    const int boundMs = 400;
    const QString profile = seededProfile(boundMs);
    QVERIFY(!profile.isEmpty());
    const int stations = 3;
    std::vector<SStation> seen(stations);
    // 0 before the outage, 1 standby down, 3 standby starting, 2 standby back
    std::atomic<int> phase{0};
    std::atomic<int> warm{0};
    std::atomic<bool> stop{false};
    QElapsedTimer sinceReturn;
    std::vector<std::thread> threads;
    for (int i = 0; i < stations; ++i) {
        threads.emplace_back([&, i] {
            CPermMngService service(profile);
            SStation &mine = seen[i];
            // One call before the outage; the stations wait while the
            // standby goes down, so that each meets the outage afresh.
            const int first = service.checkUserPwd("alice", kWrong);
            mine.counted += first == -1011 ? 1 : 0;
            mine.other += first != -1011 ? 1 : 0;
            ++warm;
            while (phase == 0 && !stop)
                QThread::msleep(5);
            while (!stop) {
                const int now = phase;
                QElapsedTimer took;
                took.start();
                const int code = service.checkUserPwd("alice", kWrong);
                const bool slow = took.elapsed() >= 100;
                mine.counted += code == -1011 ? 1 : 0;
                mine.other += code != -1011 && code != -1 ? 1 : 0;
                if (now == 1 && phase == 1) {
                    ++mine.calls;
                    mine.refused += code == -1 ? 1 : 0;
                    mine.slow += slow ? 1 : 0;
                } else if (now == 2 && code == -1011 && !mine.back) {
                    mine.backMs = sinceReturn.elapsed();
                    mine.back = true;
                }
                QThread::msleep(10);
            }
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(warm.load(), stations, 20000);
    const int before = onPrimary(QStringLiteral("SELECT COUNT(*) FROM audit")).value(0).value(0).toInt();
    QVERIFY2(m_standby->kill(), qPrintable(m_standby->lastError()));
    phase = 1;
    QTest::qWait(3000);
    // What the primary holds, its own commits included, while the standby
    // is still down.
    const int during = onPrimary(QStringLiteral("SELECT COUNT(*) FROM audit")).value(0).value(0).toInt() - before;
    // The standby confirms commits again before restart() sees it accept
    // connections: a call that ends meanwhile counts as neither.
    phase = 3;
    QVERIFY2(m_standby->restart(), qPrintable(m_standby->lastError()));
    sinceReturn.start();
    phase = 2;
    const auto allBack = [&] {
        for (const SStation &s : seen) {
            if (!s.back)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allBack(), 30000);
    stop = true;
    for (std::thread &t : threads)
        t.join();

    int calls = 0;
    int counted = 0;
    for (int i = 0; i < stations; ++i) {
        const SStation &s = seen[i];
        qInfo("station %d: %d calls while the standby was down, %d answered -1, %d took 100 ms or more;"
              " back %lld ms after it returned",
              i, s.calls, s.refused, s.slow, s.backMs);
        QCOMPARE(s.other, 0);
        QCOMPARE(s.refused, s.calls);
        calls += s.calls;
        counted += s.counted;
    }
    qInfo("%d calls during the outage, %d audit rows written by them", calls, during);
    // One call of each station reached the server: the one cut off.
    QVERIFY2(during <= stations, qPrintable(QStringLiteral("%1 rows for %2 calls").arg(during).arg(calls)));
    QVERIFY(calls > 2 * stations);
    // Every failure a station was told of is counted with its row; a row
    // of a call cut off says -1.
    const QVector<QVariantList> rows =
        onPrimary(QStringLiteral("SELECT (SELECT failures FROM users WHERE login_name = 'alice'),"
                                 " (SELECT COUNT(*) FROM audit WHERE action = 'check' AND code = -1011),"
                                 " (SELECT COUNT(*) FROM audit WHERE action = 'check' AND code IN (-1011, -1))"));
    QCOMPARE(rows.value(0).value(1).toInt(), counted);
    QCOMPARE(rows.value(0).value(0).toInt(), rows.value(0).value(2).toInt());
}

void TestStandbyOutage::unconfirmedCommit_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("login with the right password") << QStringLiteral("login");
    QTest::newRow("check of a wrong password") << QStringLiteral("check");
}

// The standby is down and the station's commits are cancelled while they
// wait for it, well within the bound: the server then reports them done,
// committed on the primary alone, with a warning. None is answered as done.
void TestStandbyOutage::unconfirmedCommit()
{
    QFETCH(QString, call);
    const QString profile = seededProfile(20000);
    QVERIFY(!profile.isEmpty());
    CPermMngService service(profile);
    QCOMPARE(service.init(), 0);
    QVERIFY2(m_standby->kill(), qPrintable(m_standby->lastError()));
    std::atomic<bool> answered{false};
    std::atomic<int> cancelled{0};
    std::thread canceller([&] {
        CSqlRows rows(QStringLiteral("QPSQL"), QStringLiteral("outage/cancel"));
        QSqlDatabase &db = rows.database();
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_primary->port());
        db.setUserName(m_primary->user());
        db.setPassword(m_primary->password());
        db.setDatabaseName(QLatin1String(kDatabase));
        while (!answered) {
            cancelled += rows.run(QStringLiteral("SELECT pg_cancel_backend(pid) FROM pg_stat_activity"
                                                 " WHERE wait_event = 'SyncRep' AND pid <> pg_backend_pid()"))
                             .size();
            QThread::msleep(20);
        }
    });
    const int code = call == QLatin1String("login") ? service.userLogin("alice", kRight, kGroup, 30, "", false)
                                                     : service.checkUserPwd("alice", kWrong);
    answered = true;
    canceller.join();
    QVERIFY(cancelled > 0);
    QCOMPARE(code, -1);
    // Until a probe commits, the next call does not try.
    QCOMPARE(service.checkUserPwd("alice", kRight), -1);
    QVERIFY2(m_standby->restart(), qPrintable(m_standby->lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(service.checkUserPwd("alice", kRight), 0, 30000);
    // The record says what the caller was told: no session, no row with
    // another code than -1.
    QCOMPARE(onPrimary(QStringLiteral("SELECT COUNT(*) FROM sessions")).value(0).value(0).toInt(), 0);
    QCOMPARE(onPrimary(QStringLiteral("SELECT COUNT(*) FROM audit WHERE code NOT IN (-1, 0)")).value(0).value(0).toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestStandbyOutage)
#include "tst_standbyoutage.moc"
