// Password attempts from many station processes and threads at once: each is
// charged in one statement before it is verified, so the lockout holds.
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CSchemaMigrations.h"
#include "CServiceHome.h"
#ifdef Q_OS_UNIX
#include "CFaceTemplates.h"
#include "CPermDaemonClient.h"
#include "CPermTerminalClient.h"
#include "CPermdProcess.h"
#include "CTestAccount.h"
#include "SFaceIdentity.h"
#endif

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using tqm_service::CPermStore;
using tqm_service::CSchemaMigrations;

class TestPermConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void concurrentFailures_data();
    void concurrentFailures();
    void lockoutUnderBurst_data();
    void lockoutUnderBurst();
    void concurrentInit_data();
    void concurrentInit();
    void refusalFlood_data();
    void refusalFlood();
#ifdef Q_OS_UNIX
    void oneStoreConnectionPerDaemon_data();
    void oneStoreConnectionPerDaemon();
#endif

private:
    // A new profile with lockout_failures limit and the user alice, whose
    // password is "right"; empty when it cannot be made.
    QString aliceProfile(const QString &backend, int limit);
    // Starts one perm_hammer per password, waits until each is ready, then
    // releases them together and gathers every code they printed.
    bool hammer(const QString &profile, const QStringList &passwords, const QString &mode, int count,
                QMap<int, int> &codes);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
#ifdef Q_OS_UNIX
    std::vector<std::unique_ptr<CPermdProcess>> m_daemons;
#endif
};

void TestPermConcurrency::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

QString TestPermConcurrency::aliceProfile(const QString &backend, int limit)
{
    // Many processes wait for one another's writes: a generous timeout.
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), limit},
                                                         {QStringLiteral("store_timeout_ms"), 20000}});
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("seed"));
    if (!CServiceHome::addUser(store, QStringLiteral("alice"), QString(), "right", {}))
        return QString();
#ifdef Q_OS_UNIX
    // The station processes' calls go through one permission daemon.
    if (qEnvironmentVariable("BI_TEST_TRANSPORT") == QLatin1String("daemon")) {
        m_daemons.emplace_back(new CPermdProcess(*m_home, profile));
        if (!m_daemons.back()->start())
            return QString();
    }
#endif
    return profile;
}

bool TestPermConcurrency::hammer(const QString &profile, const QStringList &passwords, const QString &mode,
                                 int count, QMap<int, int> &codes)
{
    std::vector<std::unique_ptr<QProcess>> workers;
    for (const QString &password : passwords) {
        workers.emplace_back(new QProcess);
        QProcess &p = *workers.back();
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(PERM_HAMMER), {profile, QStringLiteral("alice"), QString::number(count), mode});
        if (!p.waitForStarted())
            return false;
        // QProcess::write only buffers: the password must reach the worker
        // now, not when the test next waits.
        p.write(password.toUtf8() + '\n');
        if (!p.waitForBytesWritten(10000))
            return false;
    }
    for (auto &p : workers) {
        while (!p->canReadLine()) {
            if (!p->waitForReadyRead(60000))
                return false;
        }
        if (p->readLine().trimmed() != "ready")
            return false;
    }
    // Every worker has its store open: they all start at one moment.
    const QByteArray start = QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 300) + '\n';
    for (auto &p : workers) {
        p->write(start);
        if (!p->waitForBytesWritten(10000))
            return false;
        p->closeWriteChannel();
    }
    for (auto &p : workers) {
        if (!p->waitForFinished(120000) || p->exitCode() != 0)
            return false;
        const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                ++codes[line.toInt()];
        }
    }
    return true;
}

void TestPermConcurrency::concurrentFailures_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("limit"); // lockout_failures; 0: no lock
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("attempts");   // per process
    for (const QString &backend : {QStringLiteral("postgres"), QStringLiteral("sqlite")}) {
        const QByteArray b = backend.toLatin1();
        QTest::addRow("%s, service, no lockout", b.constData()) << backend << 0 << QStringLiteral("check") << 5;
        // Without hashing between them the updates meet far more often.
        QTest::addRow("%s, store, no lockout", b.constData()) << backend << 0 << QStringLiteral("store") << 100;
    }
}

// Without a lock every failure from every process is counted once.
void TestPermConcurrency::concurrentFailures()
{
    QFETCH(QString, backend);
    QFETCH(int, limit);
    QFETCH(QString, mode);
    QFETCH(int, attempts);
    const int processes = 8;
    const QString profile = aliceProfile(backend, limit);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    QMap<int, int> codes;
    QVERIFY(hammer(profile, QVector<QString>(processes, QStringLiteral("wrong")).toList(), mode, attempts, codes));
    const int total = processes * attempts;
    QCOMPARE(codes.value(-1011), total);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), total);
    if (mode != QLatin1String("store"))
        QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'check'")).toInt(),
                 total);
}

void TestPermConcurrency::lockoutUnderBurst_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("count"); // per process
    QTest::addColumn<bool>("rightAmongThem");
    for (const QString &backend : {QStringLiteral("postgres"), QStringLiteral("sqlite")}) {
        const QByteArray b = backend.toLatin1();
        QTest::addRow("%s, 16 processes check", b.constData())
            << backend << QStringLiteral("check") << 16 << 1 << false;
        QTest::addRow("%s, 16 processes login", b.constData())
            << backend << QStringLiteral("login") << 16 << 1 << false;
        QTest::addRow("%s, 16 processes, one right", b.constData())
            << backend << QStringLiteral("check") << 16 << 1 << true;
        QTest::addRow("%s, 4 processes of 8 threads", b.constData())
            << backend << QStringLiteral("threads") << 4 << 8 << false;
        QTest::addRow("%s, one process of 32 threads", b.constData())
            << backend << QStringLiteral("threads") << 1 << 32 << false;
        QTest::addRow("%s, 16 processes, store", b.constData())
            << backend << QStringLiteral("store") << 16 << 4 << false;
    }
}

// Attempts that arrive together on one account with limit 3: at most 3
// passwords are verified, every other attempt is refused as locked, and the
// right password is refused once the limit is reached.
void TestPermConcurrency::lockoutUnderBurst()
{
    QFETCH(QString, backend);
    QFETCH(QString, mode);
    QFETCH(int, processes);
    QFETCH(int, count);
    QFETCH(bool, rightAmongThem);
    const int limit = 3;
    const QString profile = aliceProfile(backend, limit);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    QStringList passwords = QVector<QString>(processes, QStringLiteral("wrong")).toList();
    if (rightAmongThem)
        passwords[processes / 2] = QStringLiteral("right");
    QMap<int, int> codes;
    QVERIFY(hammer(profile, passwords, mode, count, codes));
    const int total = processes * count;
    const int accepted = codes.value(0);
    const int wrong = codes.value(-1011);
    QCOMPARE(wrong + codes.value(-1013) + accepted, total);
    QVERIFY(accepted <= 1);
    // A success clears only the failures charged before it: in the order of
    // the charges, at most `limit` wrong passwords come before it and at
    // most `limit` after it, the last of which locks.
    QVERIFY2(wrong <= (accepted ? 2 * limit - 1 : limit), qPrintable(QString::number(wrong)));
    if (!rightAmongThem)
        QCOMPARE(wrong, limit);
    if (!accepted) {
        QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), limit);
        QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT locked_until FROM users")).toLongLong() > 0);
        QMap<int, int> after;
        QVERIFY(hammer(profile, {QStringLiteral("right")}, QStringLiteral("check"), 1, after));
        QCOMPARE(after, (QMap<int, int>{{-1013, 1}}));
    }
    if (mode != QLatin1String("store")) {
        // Each attempt is in the audit trail: a row of its own, or counted on
        // the row of the same refusal before it.
        QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT SUM(repeat_count) FROM audit")).toInt(),
                 total + (accepted ? 0 : 1));
    }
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
    const QString profile =
        m_home->addProfile(backend, {{QStringLiteral("store_timeout_ms"), 20000}}, CServiceHome::Store::None);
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
            QByteArray("schema version ") + QByteArray::number(CSchemaMigrations::latestVersion())));
    }
    QVariantList versions;
    for (int version = 1; version <= CSchemaMigrations::latestVersion(); ++version)
        versions << version;
    QCOMPARE(m_home->query(profile, QStringLiteral("SELECT version FROM schema_version ORDER BY version")),
             versions);
}

void TestPermConcurrency::refusalFlood_data()
{
    CServiceHome::backendRows();
}

// Guesses at a locked account from several processes at once: every one is
// refused and counted, on a handful of audit rows rather than a row each.
void TestPermConcurrency::refusalFlood()
{
    QFETCH(QString, backend);
    if (backend == QLatin1String("postgres"))
        BI_REQUIRE_PG(m_pg);
    const QString profile = aliceProfile(backend, 5);
    QVERIFY(!profile.isEmpty());
    QVERIFY(!m_home->query(profile, QStringLiteral("UPDATE users SET locked_by_admin = 1 RETURNING id")).isEmpty());
    const int processes = 4;
    const int attempts = 750;
    QMap<int, int> codes;
    QVERIFY(hammer(profile, QVector<QString>(processes, QStringLiteral("wrong")).toList(), QStringLiteral("check"),
                   attempts, codes));
    QCOMPARE(codes.value(-1013), processes * attempts);
    const QVariantList rows = m_home->query(profile, QStringLiteral("SELECT repeat_count FROM audit WHERE code = -1013"));
    int counted = 0;
    for (const QVariant &row : rows)
        counted += row.toInt();
    qInfo("%d refusals on %lld audit rows", counted, qint64(rows.size()));
    QCOMPARE(counted, processes * attempts);
    QVERIFY2(rows.size() <= 2 * processes, qPrintable(QString::number(rows.size())));
    // permctl audit shows each row's count and the time of its last refusal.
    QProcess audit;
    audit.setProcessEnvironment(m_home->processEnvironment());
    audit.start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), profile, QStringLiteral("audit"),
                                          QStringLiteral("--json")});
    QVERIFY(audit.waitForFinished(60000));
    QCOMPARE(audit.exitCode(), 0);
    int shown = 0;
    const QJsonArray entries = QJsonDocument::fromJson(audit.readAllStandardOutput()).array();
    for (const QJsonValue &entry : entries) {
        const QJsonObject e = entry.toObject();
        if (e.value(QStringLiteral("code")).toInt() != -1013)
            continue;
        shown += e.value(QStringLiteral("count")).toInt();
        QVERIFY(e.value(QStringLiteral("count")).toInt() == 1 || e.value(QStringLiteral("lastTime")).isString());
    }
    QCOMPARE(shown, processes * attempts);
}


#ifdef Q_OS_UNIX
// However many station processes and threads a daemon serves at once, and
// while their passwords are verified side by side, it holds one connection
// to the PostgreSQL server.
void TestPermConcurrency::oneStoreConnectionPerDaemon_data()
{
    QTest::addColumn<int>("terminals");
    QTest::newRow("station processes") << 0;
    // Each terminal's matches run on a worker of the daemon's, not on its
    // store thread.
    QTest::newRow("and terminals matching at once") << 4;
}

// However many station processes and face terminals it serves at once, the
// daemon holds one store connection.
void TestPermConcurrency::oneStoreConnectionPerDaemon()
{
    QFETCH(int, terminals);
    const QString profile = aliceProfile(QStringLiteral("postgres"), 0);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    const QString model = QStringLiteral("test-model");
    const std::vector<float> face(128, 0.05f);
    {
        CPermStore store(profile, QStringLiteral("faces"));
        tqm_service::SFaceTemplate t;
        t.model = model;
        t.descriptor = QVector<float>(face.begin(), face.end());
        bool found = false;
        bool limit = false;
        tqm_service::SPermUser alice;
        QVERIFY(store.open() && store.userByLogin(QStringLiteral("alice"), found, alice) && found);
        QVERIFY(tqm_service::CFaceTemplates(store).enrol(alice.id, QStringLiteral("alice"), {t}, 5,
                                                         QDateTime::currentSecsSinceEpoch(), limit));
    }
    const QString others = QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity"
                                          " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    QCOMPARE(m_home->scalar(profile, others).toInt(), 0);
    // The test is the daemon's face terminal as well as its station.
    m_home->setSetting(QStringLiteral("permd/terminal_group"), CTestAccount::ownGroup());
    CPermdProcess daemon(*m_home, profile);
    QVERIFY(daemon.start());
    const int matches = 20;
    std::atomic<int> accepted{0};
    std::mutex lock;
    std::condition_variable done;
    int matching = terminals;
    std::vector<std::thread> running;
    for (int t = 0; t < terminals; ++t) {
        running.emplace_back([&] {
            tqm_service::CPermDaemonClient panel(profile);
            tqm_service::CPermTerminalClient terminal(profile);
            qint64 held = 0;
            std::vector<tqm_service::SFaceIdentity> identities;
            if (panel.startBIdentify() == 0 && terminal.claimNext(held) && held != 0) {
                for (int i = 0; i < matches; ++i) {
                    if (terminal.matchFaces(held, model, {face}, identities) && identities.size() == 1
                        && identities.front().verdict == tqm_service::SFaceIdentity::Accepted
                        && identities.front().loginName == QLatin1String("alice"))
                        ++accepted;
                }
            }
            // A terminal may hold another thread's request, which that
            // thread's cancel would end: every terminal finishes first.
            {
                std::unique_lock<std::mutex> finished(lock);
                if (--matching == 0)
                    done.notify_all();
                done.wait(finished, [&] { return matching == 0; });
            }
            if (held != 0)
                terminal.release(held);
            panel.cancelBIdentify();
        });
    }
    const int processes = 6;
    const int threads = 8;
    QMap<int, int> codes;
    const bool hammered = hammer(profile, QVector<QString>(processes, QStringLiteral("wrong")).toList(),
                                 QStringLiteral("threads"), threads, codes);
    for (std::thread &thread : running)
        thread.join();
    QVERIFY(hammered);
    QCOMPARE(codes, (QMap<int, int>{{-1011, processes * threads}}));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), processes * threads);
    QCOMPARE(int(accepted), terminals * matches);
    // The daemon keeps what it opened for the calls that come next.
    QCOMPARE(m_home->scalar(profile, others).toInt(), 1);
}
#endif

QTEST_GUILESS_MAIN(TestPermConcurrency)
#include "tst_permconcurrency.moc"
