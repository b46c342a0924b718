// The store while its PostgreSQL server hangs: a server of the test's own
// is stopped (SIGSTOP) and resumed (SIGCONT). Every call answers while the
// server is stopped, on a new connection as on a used one, and what the
// store records afterwards is what the caller was told.
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgOwnServer.h"
#include "CServerFreezer.h"
#include "CServiceHome.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using tqm_service::CPermMngService;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;

namespace {

const std::string kRight = "right-pw";
const std::string kWrong = "wrong-pw";
constexpr int kBoundMs = 400;
// Time enough for a probe whose connection waited on the stopped server to
// be answered once it runs again.
constexpr int kProbeSettleMs = 300;

// The long loops run when BI_FAULTS_LONG is set (./build.sh faults).
int rounds(int quick, int longer)
{
    return qEnvironmentVariableIsSet("BI_FAULTS_LONG") ? longer : quick;
}

} // namespace

class TestStoreFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frozenServer_data();
    void frozenServer();
    void answersMatchRows();
    void connectionLostDuringVerification_data();
    void connectionLostDuringVerification();
    void recovery_data();
    void recovery();

private:
    // A profile on the own server with alice (right password, group 10 with
    // the login permission).
    QString seededProfile(const QVariantMap &settings);

    std::unique_ptr<CPgOwnServer> m_own;
    std::unique_ptr<CServiceHome> m_home;
};

void TestStoreFaults::initTestCase()
{
    m_own.reset(new CPgOwnServer);
    if (!m_own->unavailableReason().isEmpty())
        QSKIP(qPrintable(m_own->unavailableReason()));
    m_home.reset(new CServiceHome(m_own->server()));
    QVERIFY(m_home->isValid());
}

QString TestStoreFaults::seededProfile(const QVariantMap &settings)
{
    const QString profile = m_home->addProfile(m_own->server(), settings);
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("seed"));
    const bool ok = store.open() && store.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")})
        && CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kRight, {10});
    return ok ? profile : QString();
}

void TestStoreFaults::frozenServer_data()
{
    QTest::addColumn<QString>("connection");
    // A login made before: every statement of the next is prepared.
    QTest::newRow("used connection") << QStringLiteral("used");
    // Connected, no statement made yet: the login's statements are new on
    // the connection, so each is prepared first.
    QTest::newRow("connected, login statements new") << QStringLiteral("connected");
    // The process connects while the server is stopped.
    QTest::newRow("new connection") << QStringLiteral("new");
}

// The server is stopped until long after the bound; the call must answer -1
// while it is stopped, and the first call after it resumed works.
void TestStoreFaults::frozenServer()
{
    QFETCH(QString, connection);
    const QString profile = seededProfile({{QStringLiteral("store_timeout_ms"), kBoundMs},
                                           {QStringLiteral("store_retry_ms"), 0},
                                           {QStringLiteral("pg_connect_timeout_s"), 2}});
    QVERIFY(!profile.isEmpty());
    std::unique_ptr<CPermMngService> service;
    if (connection != QLatin1String("new")) {
        service.reset(new CPermMngService(profile));
        if (connection == QLatin1String("used"))
            QCOMPARE(service->userLogin("alice", kRight, 0, 0, "", true), 0);
        else
            QCOMPARE(service->init(), 0);
    }
    // Long past the bound and libpq's least connect timeout of 2 s: a call
    // that waits for the server answers only after it resumed.
    CServerFreezer freezer([this] { return m_own->pause(); }, [this] { return m_own->resume(); });
    freezer.freeze(0, 8 * kBoundMs + 3000);
    while (!freezer.frozen())
        QThread::msleep(5);
    if (!service)
        service.reset(new CPermMngService(profile));
    QElapsedTimer took;
    took.start();
    const int code = service->userLogin("alice", kRight, 0, 0, "", true);
    bool whileFrozen = freezer.frozen();
    qInfo("%s: answered %d after %lld ms (bound %d ms)", QTest::currentDataTag(), code, took.elapsed(), kBoundMs);
    // The store is not tried again until a probe finds it answering.
    took.start();
    const int next = service->userLogin("alice", kRight, 0, 0, "", true);
    whileFrozen = whileFrozen && freezer.frozen();
    qInfo("%s: the next call answered %d after %lld ms", QTest::currentDataTag(), next, took.elapsed());
    QVERIFY(freezer.wait());
    QVERIFY2(whileFrozen, "a call waited for the server to resume");
    QCOMPARE(code, -1);
    QCOMPARE(next, -1);
    // The probe's attempt under way is answered as the server resumes.
    QThread::msleep(kProbeSettleMs);
    QCOMPARE(service->userLogin("alice", kRight, 0, 0, "", true), 0);
}

// Logins, with right and wrong passwords, while the server is stopped at a
// random moment of each for longer than the bound: every answer other than
// -1 has its audit row with that code, an answer -1 leaves no row or one
// that says -1, and the session is opened exactly by the logins told 0 or 2.
void TestStoreFaults::answersMatchRows()
{
    const QString profile = seededProfile({{QStringLiteral("store_timeout_ms"), kBoundMs},
                                           {QStringLiteral("store_retry_ms"), 0},
                                           {QStringLiteral("lockout_failures"), 0}});
    QVERIFY(!profile.isEmpty());
    CPermMngService service(profile);
    QElapsedTimer took;
    took.start();
    QCOMPARE(service.userLogin("alice", kRight, 0, 0, "warm-up", false), 0);
    // A freeze starts anywhere in a login, or a little before or after it.
    const int loginMs = int(qMax<qint64>(took.elapsed(), 20));
    CServerFreezer freezer([this] { return m_own->pause(); }, [this] { return m_own->resume(); });
    const int total = rounds(25, 150);
    QMap<QByteArray, int> answers;
    int cutOff = 0;
    int mismatches = 0;
    for (int i = 0; i < total; ++i) {
        const QByteArray note = "attempt " + QByteArray::number(i);
        const bool right = i % 2 == 0;
        freezer.freeze(int(QRandomGenerator::global()->bounded(loginMs * 3 / 2)), kBoundMs + 200);
        const int code = service.userLogin("alice", right ? kRight : kWrong, 0, 0, note.toStdString(), false);
        QVERIFY(freezer.wait());
        // The probe sets the record straight once the server answers.
        QThread::msleep(kProbeSettleMs);
        answers.insert(note, code);
        cutOff += code == -1 ? 1 : 0;
        const QVariantList sessionNote = m_home->query(profile, QStringLiteral("SELECT note FROM sessions"));
        const bool sessionIsThis = sessionNote.size() == 1 && sessionNote.first().toByteArray() == note;
        if (sessionIsThis != (code == 0 || code == 2)) {
            ++mismatches;
            qWarning("%s answered %d, the session %s", note.constData(), code,
                     sessionIsThis ? "was opened by it" : "was not");
        }
    }
    // The rows are read once the last freeze is long over.
    QThread::msleep(2 * kBoundMs);
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
        const QVariantList codes = m_home->query(
            profile, QStringLiteral("SELECT code FROM audit WHERE note = CAST(? AS BYTEA)"), {it.key()});
        const bool fits = it.value() == -1 ? codes.isEmpty() || (codes.size() == 1 && codes.first().toInt() == -1)
                                           : codes.size() == 1 && codes.first().toInt() == it.value();
        if (!fits) {
            ++mismatches;
            qWarning("%s answered %d, recorded %s", it.key().constData(), it.value(),
                     qPrintable(codes.isEmpty() ? QStringLiteral("nothing") : codes.first().toString()));
        }
    }
    qInfo("%d logins under random freezes, %d answered -1, %d mismatches", total, cutOff, mismatches);
    QCOMPARE(mismatches, 0);
}

void TestStoreFaults::connectionLostDuringVerification_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("early");
    for (const bool early : {false, true}) {
        const char *when = early ? ", verified early" : "";
        QTest::addRow("right password%s", when) << QByteArray::fromStdString(kRight) << early;
        QTest::addRow("wrong password%s", when) << QByteArray::fromStdString(kWrong) << early;
    }
}

// The charge's commit does not wait for the disk: only the next commit of
// the attempt, on the same connection, takes it there. A connection lost
// while the password is verified may be a server that crashed and lost the
// charge, as this test plays by taking the charge back by hand: the attempt
// is answered -1, never from the password (with the refusal tried again on
// a new connection the wrong password was answered -1011, charged nowhere).
// Verified early (the name gave its password before), the hash runs on a
// thread of its own while the login's thread has its answer's statements
// prepared: the answer is -1 all the same.
void TestStoreFaults::connectionLostDuringVerification()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, early);
    // A hash that takes a good part of a second: the fault lands inside it.
    const QString profile = seededProfile({{QStringLiteral("lockout_failures"), 5},
                                           {QStringLiteral("hash_memory_kib"), 256 * 1024},
                                           {QStringLiteral("hash_iterations"), 32}});
    QVERIFY(!profile.isEmpty());
    const QString database = CPermProfile::load(profile).pgDatabase;
    CPermMngService service(profile);
    QCOMPARE(service.init(), 0);
    if (early)
        QCOMPARE(service.checkUserPwd("alice", kRight), 0);
    std::atomic<int> code{1};
    std::atomic<bool> answered{false};
    std::thread login([&] {
        code = service.userLogin("alice", password.toStdString(), 0, 30, std::string(), false);
        answered = true;
    });
    const QString failures = QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'");
    QElapsedTimer waited;
    waited.start();
    while (m_home->scalar(profile, failures).toInt() == 0 && waited.elapsed() < 30000)
        QThread::msleep(5);
    const bool ok = m_own->server().exec(
                        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                            .arg(database))
        && m_home->exec(profile, QStringLiteral("UPDATE users SET failures = 0"))
        && m_home->exec(profile, QStringLiteral("DELETE FROM audit"));
    const bool verifying = !answered;
    login.join();
    QVERIFY(ok);
    QVERIFY2(verifying, "the verification ended before the fault");
    QCOMPARE(int(code), -1);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit")).toInt(), 0);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 0);
}

void TestStoreFaults::recovery_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("backend killed") << QStringLiteral("terminate");
    QTest::newRow("40 ms freeze") << QStringLiteral("freeze");
    // Last: the server's other connections do not survive it.
    QTest::newRow("server down 300 ms") << QStringLiteral("restart");
}

// A station that polls every 10 ms through a fault is back by itself; a
// backend that the server ended costs no answer at all (the statement is
// tried again on a new connection). How long the others took is printed.
void TestStoreFaults::recovery()
{
    QFETCH(QString, fault);
    const QString profile = seededProfile({{QStringLiteral("store_timeout_ms"), 1000}});
    QVERIFY(!profile.isEmpty());
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", kRight), 0);
    const QString database = CPermProfile::load(profile).pgDatabase;
    QElapsedTimer since;
    since.start();
    std::atomic<qint64> endedAt{-1};
    // The server's own connection belongs to this thread.
    if (fault == QLatin1String("terminate")) {
        QVERIFY(m_own->server().exec(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(database)));
        endedAt = since.elapsed();
    }
    std::thread faulty([&] {
        if (fault == QLatin1String("terminate"))
            return;
        bool ok = true;
        if (fault == QLatin1String("restart")) {
            ok = QProcess::execute(QStringLiteral(PGTEST_SH), {QStringLiteral("kill"), m_own->dir()}) == 0;
            QThread::msleep(300);
            ok = QProcess::execute(QStringLiteral(PGTEST_SH), {QStringLiteral("restart"), m_own->dir()}) == 0 && ok;
        } else {
            ok = m_own->pause();
            QThread::msleep(40);
            ok = m_own->resume() && ok;
        }
        endedAt = ok ? since.elapsed() : -2;
    });
    // The station polls through the fault, as the panel does.
    int refused = 0;
    int code = -1;
    for (;;) {
        const bool over = endedAt != -1;
        code = service.checkUserPwd("alice", kRight);
        if ((code == 0 && over) || since.elapsed() > 30000)
            break;
        refused += code == -1 ? 1 : 0;
        QThread::msleep(10);
    }
    faulty.join();
    QVERIFY(endedAt >= 0);
    qInfo("%s: back %lld ms after the fault ended, %d calls answered -1", QTest::currentDataTag(),
          since.elapsed() - endedAt, refused);
    QCOMPARE(code, 0);
    if (fault == QLatin1String("terminate"))
        QCOMPARE(refused, 0);
}

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "tst_storefaults.moc"
