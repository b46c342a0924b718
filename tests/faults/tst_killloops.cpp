// Processes killed with SIGKILL at random moments while they write to an
// SQLite store: a station process logging in with wrong passwords, and
// permctl adding a user; and a login killed while its password is verified,
// its charge committed, on SQLite and PostgreSQL. After every kill the store passes its integrity
// check as the next process finds it (nobody touches -wal or -shm), every
// failure the store counted has its audit row and the next run works.
#include "CPermStore.h"
#include "CPermdProcess.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

#include <signal.h>

using tqm_service::CPermStore;

namespace {

// The long loops run when BI_FAULTS_LONG is set (./build.sh faults).
int rounds(int quick, int longer)
{
    return qEnvironmentVariableIsSet("BI_FAULTS_LONG") ? longer : quick;
}

} // namespace

class TestKillLoops : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedLogins();
    void killedDuringVerification_data();
    void killedDuringVerification();
    void killedPermctl();

private:
    // Starts program, lets it run for ms and kills it; true when it was
    // still running then. out gets what it printed.
    bool runAndKill(QProcess &p, const QString &program, const QStringList &args, const QByteArray &input, int ms,
                    QByteArray &out);
    void verifyIntact(const QString &profile);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
};

void TestKillLoops::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

bool TestKillLoops::runAndKill(QProcess &p, const QString &program, const QStringList &args, const QByteArray &input,
                               int ms, QByteArray &out)
{
    p.setProcessEnvironment(m_home->processEnvironment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted())
        return false;
    p.write(input);
    p.waitForBytesWritten(1000);
    const bool ended = p.waitForFinished(ms);
    const bool running = !ended && p.state() == QProcess::Running;
    if (running) {
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(30000);
    }
    out = p.readAllStandardOutput();
    return running;
}

void TestKillLoops::verifyIntact(const QString &profile)
{
    QCOMPARE(m_home->scalar(profile, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestKillLoops::killedLogins()
{
    // No lock: every wrong password is charged, none refused.
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"), {{QStringLiteral("lockout_failures"), 0}});
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(store.open() && store.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), "right", {10}));
    }
    const QString charged = QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0) FROM audit"
                                           " WHERE action = 'login' AND code IN (-1, -1011)");
    const int runs = rounds(20, 375);
    int killed = 0;
    int answered = 0;
    for (int run = 0; run < runs; ++run) {
        QProcess p;
        QByteArray out;
        // From the process's start, through opening the store, into its
        // logins (each a password hash and a few statements).
        const int ms = int(QRandomGenerator::global()->bounded(700));
        if (runAndKill(p, QStringLiteral(PERM_HAMMER), {profile, QStringLiteral("alice"), QStringLiteral("1000"),
                                                       QStringLiteral("login")},
                       "wrong-pw\n0\n", ms, out))
            ++killed;
        else
            QFAIL(qPrintable(QStringLiteral("run %1 ended by itself after %2 ms").arg(run).arg(ms)));
        for (const QByteArray &line : out.split('\n')) {
            if (line.isEmpty() || line == "ready")
                continue;
            QCOMPARE(line.toInt(), -1011);
            ++answered;
        }
        verifyIntact(profile);
        const int failures =
            m_home->scalar(profile, QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'")).toInt();
        QCOMPARE(failures, m_home->scalar(profile, charged).toInt());
        // Each answer told has its row; a row more is a login killed after
        // its charge, before it could answer.
        QVERIFY2(failures >= answered, qPrintable(QStringLiteral("%1 failures, %2 answered").arg(failures).arg(answered)));
        QVERIFY(m_home->scalar(profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0) FROM audit WHERE code = -1011"))
                    .toInt()
                >= answered);
    }
    qInfo("%d login processes killed, %d wrong passwords answered before the kills", killed, answered);
    QVERIFY(answered > 0);

    // The next process logs in as if nothing had happened.
    QProcess login;
    login.setProcessEnvironment(m_home->processEnvironment());
    login.start(QStringLiteral(PERM_HAMMER), {profile, QStringLiteral("alice"), QStringLiteral("1"), QStringLiteral("login")});
    QVERIFY(login.waitForStarted());
    login.write("right\n0\n");
    login.closeWriteChannel();
    QVERIFY(login.waitForFinished(60000));
    QCOMPARE(login.exitCode(), 0);
    QCOMPARE(login.readAllStandardOutput(), QByteArray("ready\n0\n"));
    verifyIntact(profile);
}

void TestKillLoops::killedDuringVerification_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("daemon"); // the login goes through permd, and permd is killed
    for (const char *backend : {"sqlite", "postgres"}) {
        for (const bool daemon : {false, true}) {
            const char *where = daemon ? "permd" : "station";
            QTest::addRow("%s, %s, right password", backend, where)
                << QString::fromLatin1(backend) << QByteArray("right") << daemon;
            QTest::addRow("%s, %s, wrong password", backend, where)
                << QString::fromLatin1(backend) << QByteArray("wrong-pw") << daemon;
        }
    }
}

// The charge commits while the password is verified beside it: a login
// killed once its charge is in the store, before the verification ends (the
// station process, or the daemon serving it), leaves the attempt counted
// with its row (code -1, never answered), and, for the right password, no
// session.
void TestKillLoops::killedDuringVerification()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, password);
    QFETCH(bool, daemon);
    // A hash that takes a good part of a second: the kill lands inside it.
    const QString profile = m_home->addProfile(backend, {{QStringLiteral("lockout_failures"), 5},
                                                         {QStringLiteral("hash_memory_kib"), 256 * 1024},
                                                         {QStringLiteral("hash_iterations"), 16}});
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(store.open() && store.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), "right", {10}));
    }
    std::unique_ptr<CPermdProcess> permd;
    if (daemon) {
        permd.reset(new CPermdProcess(*m_home, profile));
        QVERIFY(permd->start());
    }
    const QString failures = QStringLiteral("SELECT failures FROM users WHERE login_name = 'alice'");
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(PERM_HAMMER), {profile, QStringLiteral("alice"), QStringLiteral("1"), QStringLiteral("login")});
    QVERIFY(p.waitForStarted());
    p.write(password + "\n0\n");
    QVERIFY(p.waitForBytesWritten(1000));
    QElapsedTimer waited;
    waited.start();
    while (m_home->scalar(profile, failures).toInt() == 0 && waited.elapsed() < 30000)
        QTest::qWait(5);
    // Charged and not yet answered: the verification is still running.
    QCOMPARE(p.state(), QProcess::Running);
    if (daemon) {
        permd->kill();
        // The station is told -1 once the daemon is gone.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.readAllStandardOutput(), QByteArray("ready\n-1\n"));
    } else {
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("ready"));
    }
    QCOMPARE(m_home->scalar(profile, failures).toInt(), 1);
    const QVariantList codes = m_home->query(profile, QStringLiteral("SELECT code FROM audit WHERE action = 'login'"));
    QCOMPARE(codes.size(), 1);
    QCOMPARE(codes.value(0).toInt(), -1);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 0);
}

void TestKillLoops::killedPermctl()
{
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), profile};
    // One run to the end, for the span the kills fall in.
    QElapsedTimer took;
    took.start();
    QProcess first;
    QByteArray out;
    QVERIFY(!runAndKill(first, QStringLiteral(PERMCTL),
                        p + QStringList{QStringLiteral("add-user"), QStringLiteral("first"), QStringLiteral("--password-stdin")},
                        "first-pw\n", 60000, out));
    QCOMPARE(first.exitCode(), 0);
    const int span = int(took.elapsed()) * 3 / 2 + 20;

    const QString userThere = QStringLiteral("SELECT COUNT(*) FROM users WHERE login_name = ?");
    const QString addedRows = QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'add-user' AND code = 0");
    const int runs = rounds(20, 300);
    int killed = 0;
    for (int run = 0; run < runs; ++run) {
        const QString login = QStringLiteral("user%1").arg(run);
        QProcess ctl;
        if (runAndKill(ctl, QStringLiteral(PERMCTL),
                       p + QStringList{QStringLiteral("add-user"), login, QStringLiteral("--password-stdin")},
                       "user-password\n", int(QRandomGenerator::global()->bounded(span)), out))
            ++killed;
        else
            QCOMPARE(ctl.exitCode(), 0);
        verifyIntact(profile);
        const bool there = m_home->scalar(profile, userThere, {login}).toInt() == 1;
        // A user is there exactly with the audit row of its adding.
        QCOMPARE(m_home->scalar(profile, addedRows).toInt(),
                 m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM users")).toInt());
        // The next run works, and its exit code says whether the user was
        // there.
        QProcess again;
        QVERIFY(!runAndKill(again, QStringLiteral(PERMCTL),
                            p + QStringList{QStringLiteral("add-user"), login, QStringLiteral("--no-password")}, QByteArray(),
                            60000, out));
        QCOMPARE(again.exitCode(), there ? 1 : 0);
        QCOMPARE(m_home->scalar(profile, userThere, {login}).toInt(), 1);
    }
    qInfo("%d of %d permctl runs killed before they ended", killed, runs);
    QVERIFY(killed > 0);
    verifyIntact(profile);
}

QTEST_GUILESS_MAIN(TestKillLoops)
#include "tst_killloops.moc"
