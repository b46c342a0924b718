// Failed password checks from several station processes at once are all
// counted: the failure count is updated in one statement.
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CSchemaMigrations.h"
#include "CServiceHome.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using tqm_service::CPermStore;
using tqm_service::CSchemaMigrations;

class TestPermConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void concurrentFailures_data();
    void concurrentFailures();
    void concurrentInit_data();
    void concurrentInit();

private:
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermConcurrency::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

void TestPermConcurrency::concurrentFailures_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("limit"); // lockout_failures; 0: no lock
    QTest::addColumn<bool>("storeOnly");
    QTest::addColumn<int>("attempts");   // per process
    for (const QString &backend : {QStringLiteral("postgres"), QStringLiteral("sqlite")}) {
        const QByteArray b = backend.toLatin1();
        QTest::addRow("%s, service, no lockout", b.constData()) << backend << 0 << false << 5;
        QTest::addRow("%s, service, lock after 10", b.constData()) << backend << 10 << false << 5;
        // Without hashing between them the updates meet far more often.
        QTest::addRow("%s, store, no lockout", b.constData()) << backend << 0 << true << 100;
    }
}

void TestPermConcurrency::concurrentFailures()
{
    QFETCH(QString, backend);
    QFETCH(int, limit);
    QFETCH(bool, storeOnly);
    QFETCH(int, attempts);
    const int processes = 8;
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), limit},
                                                         {QStringLiteral("sqlite_busy_timeout_ms"), 20000}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), "right", {}));
    }

    std::vector<std::unique_ptr<QProcess>> stations;
    for (int i = 0; i < processes; ++i) {
        stations.emplace_back(new QProcess);
        QProcess &p = *stations.back();
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {profile, QStringLiteral("alice"), QString::number(attempts)};
        if (storeOnly)
            args << QStringLiteral("store");
        p.start(QStringLiteral(PERM_HAMMER), args);
        QVERIFY(p.waitForStarted());
        p.write("wrong\n");
        p.closeWriteChannel();
    }
    QMap<int, int> codes;
    for (auto &p : stations) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 0);
        const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                ++codes[line.toInt()];
        }
    }
    const int failures =
        m_home->scalar(profile, QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'")).toInt();
    const int total = processes * attempts;
    // Every attempt was answered as a wrong password or, once locked, as a lock.
    QCOMPARE(codes.value(-1011) + codes.value(-1013), total);
    // Each answered failure is counted exactly once.
    QCOMPARE(failures, codes.value(-1011));
    if (limit == 0) {
        QCOMPARE(failures, total);
    } else {
        // Checks that read the user before the lock fell still count.
        QVERIFY2(failures >= limit, qPrintable(QString::number(failures)));
        QVERIFY(codes.value(-1013) > 0);
        QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT locked_until FROM users")).toLongLong() > 0);
    }
    if (!storeOnly)
        QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'check'")).toInt(),
                 total);
}

void TestPermConcurrency::concurrentInit_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("postgres") << QStringLiteral("postgres");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
}

// Stations that open a new store at the same time create its schema once.
void TestPermConcurrency::concurrentInit()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("sqlite_busy_timeout_ms"), 20000}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int i = 0; i < 8; ++i) {
        stations.emplace_back(new QProcess);
        stations.back()->start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), profile, QStringLiteral("init")});
    }
    for (auto &p : stations) {
        QVERIFY(p->waitForFinished(60000));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        QVERIFY(p->readAllStandardOutput().contains(
            QStringLiteral("schema version %1").arg(CSchemaMigrations::latestVersion()).toUtf8()));
    }
    QVariantList versions;
    for (int v = 1; v <= CSchemaMigrations::latestVersion(); ++v)
        versions << v;
    QCOMPARE(m_home->query(profile, QStringLiteral("SELECT version FROM schema_version ORDER BY version")), versions);
}

QTEST_GUILESS_MAIN(TestPermConcurrency)
#include "tst_permconcurrency.moc"
