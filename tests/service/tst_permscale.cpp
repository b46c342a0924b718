// The store at scale: lists cost the same few statements at 10 users and at
// 20,000, the clean-ups and a user's templates go by an index, and the log
// of face changes names what changed since a number.
#include "CFaceChanges.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CStationList.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using tqm_service::CFaceChanges;
using tqm_service::CFaceTemplates;
using tqm_service::CPermStore;
using tqm_service::CStationList;
using tqm_service::SFaceTemplate;
using tqm_service::SPermGroup;
using tqm_service::SPermUser;

class TestPermScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lists_data();
    void lists();
    void plans_data();
    void plans();
    void faceChanges_data();
    void faceChanges();

private:
    // A new store of backend with users users, each allowed at two stations
    // and member of one of two groups; empty when it cannot be made.
    QString seeded(const QString &backend, int users);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermScale::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

QString TestPermScale::seeded(const QString &backend, int users)
{
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("seed"));
    // Set-based, so that seeding 20,000 users is one statement per table.
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                                           " WHERE i < %1) ")
                                .arg(users);
    const bool ok = store.open() && store.addGroup(1, QStringLiteral("ops"), {QStringLiteral("a"), QStringLiteral("b")})
        && store.addGroup(2, QStringLiteral("eng"), {QStringLiteral("c")})
        && store.run(QStringLiteral("INSERT INTO users (id, login_name, any_station, created_at) ") + numbers
                     + QStringLiteral("SELECT i, 'u' || i, 0, 0 FROM n"))
        && store.run(QStringLiteral("INSERT INTO user_stations (user_id, station) ") + numbers
                     + QStringLiteral("SELECT i, 'st-a' FROM n UNION ALL SELECT i, 'st-' || (i % 7) FROM n"))
        && store.run(QStringLiteral("INSERT INTO memberships (user_id, group_id) ") + numbers
                     + QStringLiteral("SELECT i, 1 + i % 2 FROM n"));
    if (!ok)
        qWarning("seed: %s", qPrintable(store.lastError()));
    return ok ? profile : QString();
}

void TestPermScale::lists_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("users");
    for (const char *backend : {"sqlite", "postgres"}) {
        for (int users : {10, 20000})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 users").arg(QLatin1String(backend)).arg(users)))
                << QString::fromLatin1(backend) << users;
    }
}

// The statements counted are those of the list alone, on an open store.
void TestPermScale::lists()
{
    QFETCH(QString, backend);
    QFETCH(int, users);
    const QString profile = seeded(backend, users);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("lists"));
    QVERIFY(store.open());

    QVector<SPermUser> all;
    quint64 before = store.statementsRun();
    QVERIFY(store.users(all));
    QCOMPARE(store.statementsRun() - before, quint64(3));
    QCOMPARE(all.size(), users);
    for (const int i : {1, users / 2, users}) {
        const SPermUser &u = all[i - 1];
        QCOMPARE(u.loginName, QStringLiteral("u%1").arg(i));
        QStringList stations{QStringLiteral("st-a"), QStringLiteral("st-%1").arg(i % 7)};
        stations.sort();
        QCOMPARE(u.stations, stations);
        QCOMPARE(u.groups.size(), 1);
        QCOMPARE(u.groups.first().id, 1 + i % 2);
        const QStringList permissions = u.groups.first().id == 1
            ? QStringList{QStringLiteral("a"), QStringLiteral("b")}
            : QStringList{QStringLiteral("c")};
        QCOMPARE(u.groups.first().permissions, permissions);
    }

    QVector<SPermGroup> groups;
    before = store.statementsRun();
    QVERIFY(store.groups(groups));
    QCOMPARE(store.statementsRun() - before, quint64(2));
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.first().permissions.size(), 2);

    QVector<tqm_service::SStationInfo> stations;
    before = store.statementsRun();
    QVERIFY(CStationList(store).list(0, QStringLiteral("st-a"), stations));
    QCOMPARE(store.statementsRun() - before, quint64(4));
    QCOMPARE(stations.first().name, QStringLiteral("st-0"));
    QCOMPARE(stations.first().allowedUsers, users / 7);
}

void TestPermScale::plans_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("index");
    QTest::newRow("a user's templates") << QStringLiteral("DELETE FROM face_templates WHERE user_id = 5")
                                        << QStringLiteral("face_templates_user");
    QTest::newRow("one-time passwords of a station")
        << QStringLiteral("DELETE FROM one_time_passwords WHERE station = 'st-a' AND expires_at < 100")
        << QStringLiteral("one_time_passwords_station_expiry");
    QTest::newRow("expired one-time passwords")
        << QStringLiteral("DELETE FROM one_time_passwords WHERE expires_at < 100")
        << QStringLiteral("one_time_passwords_expiry");
    QTest::newRow("requests of a station")
        << QStringLiteral("DELETE FROM identify_requests WHERE station = 'st-a' AND created_at < 100")
        << QStringLiteral("identify_requests_station_created");
    QTest::newRow("expired requests") << QStringLiteral("DELETE FROM identify_requests WHERE expires_at < 100")
                                      << QStringLiteral("identify_requests_expiry");
    QTest::newRow("audit before a time") << QStringLiteral("SELECT id FROM audit WHERE at_ms < 100 ORDER BY at_ms")
                                         << QStringLiteral("audit_at");
}

// SQLite's plans: PostgreSQL's planner chooses by the size of the table, so a
// test store would show a scan where a large one uses the same index.
void TestPermScale::plans()
{
    QFETCH(QString, statement);
    QFETCH(QString, index);
    static const QString profile = seeded(QStringLiteral("sqlite"), 100);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("plans"));
    QVERIFY(store.open());
    QString plan;
    QVERIFY(store.query(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, {}, [&](QSqlQuery &q) {
        while (q.next())
            plan += q.value(3).toString() + QLatin1Char('\n');
    }));
    QVERIFY2(plan.contains(index), qPrintable(plan));
}

void TestPermScale::faceChanges_data()
{
    CServiceHome::backendRows();
}

void TestPermScale::faceChanges()
{
    QFETCH(QString, backend);
    const QString profile = seeded(backend, 3);
    if (profile.isEmpty() && backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    CPermStore store(profile, QStringLiteral("changes"));
    QVERIFY(store.open());
    CFaceChanges changes(store);
    qint64 start = -1;
    QVERIFY(changes.latest(start));
    QCOMPARE(start, 0LL);

    SFaceTemplate t;
    t.model = QStringLiteral("m");
    t.descriptor = QVector<float>(CFaceTemplates::kDimensions, 0.5f);
    bool limit = false;
    int removed = 0;
    QVERIFY(CFaceTemplates(store).enrol(1, QStringLiteral("u1"), {t}, 5, 0, limit));
    QVERIFY(store.setDisabled(2, true));
    QVERIFY(store.setStations(3, true, {}));
    QVERIFY(store.setValidUntil(1, 0));
    QVERIFY(CFaceTemplates(store).remove(3, QStringLiteral("u3"), 0, removed));
    QCOMPARE(removed, 0); // nothing removed, nothing logged
    QVERIFY(store.removeUser(2));

    QVector<qint64> users;
    qint64 newest = 0;
    bool complete = false;
    QVERIFY(changes.since(start, users, newest, complete));
    QVERIFY(complete);
    QCOMPARE(newest, 5LL);
    QCOMPARE(users, (QVector<qint64>{1, 2, 3}));
    QVERIFY(changes.since(3, users, newest, complete));
    QCOMPARE(users, (QVector<qint64>{1, 2}));
    QVERIFY(changes.since(newest, users, newest, complete));
    QVERIFY(complete);
    QVERIFY(users.isEmpty());

    // Once cleaned up, the log no longer reaches back: read everything anew.
    int pruned = 0;
    QVERIFY(changes.prune(QDateTime::currentSecsSinceEpoch() + 1, pruned));
    QCOMPARE(pruned, 5);
    QVERIFY(store.setDisabled(1, true));
    QVERIFY(changes.since(3, users, newest, complete));
    QVERIFY(!complete);
    QCOMPARE(newest, 6LL);
    QVERIFY(changes.since(5, users, newest, complete));
    QVERIFY(complete);
    QCOMPARE(users, QVector<qint64>{1});
}

QTEST_GUILESS_MAIN(TestPermScale)
#include "tst_permscale.moc"
