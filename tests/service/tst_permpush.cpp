// The panel's tick through the permission daemon answers from what the
// daemon pushed, against a stand-in daemon that pushes what each case
// needs: no call while the pushed state holds, a final outcome reported
// once, a silent daemon given up by the call deadline, and a flood of pushes
// that the client does not take in faster than it reads.
#include "CFakePermd.h"
#include "CIdentifyPoll.h"
#include "CPermDaemonClient.h"
#include "CPermOperation.h"
#include "CTestAccount.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using tqm_service::CPermDaemonClient;
using tqm_service::CPermMessage;

namespace {

struct STick
{
    int code = -2;
    std::string user;
    std::string oneTime;
    std::string device;
    std::string picture;
    std::string error;
};

STick tick(CPermDaemonClient &client)
{
    STick t;
    t.code = client.getBIdentifyResult(t.user, t.oneTime, t.device, t.picture, t.error);
    return t;
}

const char *const kNotRunning = "no identification runs";

} // namespace

class TestPermPush : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tickAnswersFromThePush();
    void finalPushedBeforeTheAnswerComesFirst();
    void silentDaemonGivesMinusOne();
    void floodOfPushesIsBounded();
    void socketNamedInTheTemporaryFolder();

private:
    // The call deadline of the clients made after it: store + margin.
    void setDeadline(int storeMs, int marginMs);

    QTemporaryDir m_home;
    QString m_socket;
    std::unique_ptr<CFakePermd> m_daemon;
};

void TestPermPush::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("TQM_PRODUCT_HOME", m_home.path().toUtf8());
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("etc")));
    m_socket = m_home.filePath(QStringLiteral("permd.sock"));
    setDeadline(2000, 1000);
}

void TestPermPush::setDeadline(int storeMs, int marginMs)
{
    QSettings s(m_home.filePath(QStringLiteral("etc/settings.ini")), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("perm_mng"));
    s.setValue(QStringLiteral("transport"), QStringLiteral("daemon"));
    s.setValue(QStringLiteral("daemon_socket"), m_socket);
    s.setValue(QStringLiteral("daemon_account"), CTestAccount::ownUser());
    s.setValue(QStringLiteral("store_timeout_ms"), storeMs);
    s.setValue(QStringLiteral("daemon_margin_ms"), marginMs);
}

void TestPermPush::init()
{
    m_daemon.reset(new CFakePermd(m_socket));
    QVERIFY(m_daemon->listening());
    m_daemon->answerWith(CFakePermd::identifyState(2, "", "", "", 7, false));
}

void TestPermPush::cleanup()
{
    m_daemon.reset();
    setDeadline(2000, 1000);
}

// Once the daemon watches the identification, ticks make no call: they
// report what it pushed last, a final outcome once; the tick after that
// asks again.
void TestPermPush::tickAnswersFromThePush()
{
    CPermDaemonClient panel(QStringLiteral("base"));
    QCOMPARE(tick(panel).code, 2);
    QCOMPARE(m_daemon->calls(), 1);
    m_daemon->push(CFakePermd::identifyState(-1, "", "", "", 7, true));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(tick(panel).code, -1);
    m_daemon->push(CFakePermd::identifyState(2, "", "", "", 7, true));
    QCOMPARE(tick(panel).code, 2);
    m_daemon->push(CFakePermd::identifyState(0, "alice", "123456", "", 0, true));
    // A push after a final outcome does not hide it.
    m_daemon->push(CFakePermd::identifyState(2, "", "", "", 7, true));
    const STick result = tick(panel);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.user, std::string("alice"));
    QCOMPARE(result.oneTime, std::string("123456"));
    QCOMPARE(result.device, std::string("cam-1"));
    QCOMPARE(m_daemon->calls(), 1);

    m_daemon->answerWith(CFakePermd::identifyState(3, "", "", kNotRunning, 0, false));
    const STick after = tick(panel);
    QCOMPARE(after.code, 3);
    QCOMPARE(after.error, std::string(kNotRunning));
    QCOMPARE(m_daemon->calls(), 2);
}

// The daemon runs a connection's polls and calls one after another: a final
// outcome pushed before the answer to the tick's own call was the
// identification's end, and the answer (nothing runs) came after it.
void TestPermPush::finalPushedBeforeTheAnswerComesFirst()
{
    CPermDaemonClient panel(QStringLiteral("base"));
    m_daemon->answerWith(CFakePermd::identifyState(3, "", "", kNotRunning, 0, false),
                         {CFakePermd::identifyState(1, "", "", "no match", 0, true)});
    const STick result = tick(panel);
    QCOMPARE(result.code, 1);
    QCOMPARE(result.error, std::string("no match"));
    QCOMPARE(m_daemon->calls(), 1);
    m_daemon->answerWith(CFakePermd::identifyState(3, "", "", kNotRunning, 0, false));
    QCOMPARE(tick(panel).code, 3);
    QCOMPARE(m_daemon->calls(), 2);
}

// A daemon that sends nothing for the call deadline (stopped, or its main
// thread stuck) is given up: the tick answers -1 without waiting and drops
// the connection, and the next tick connects anew.
void TestPermPush::silentDaemonGivesMinusOne()
{
    setDeadline(100, 100);
    CPermDaemonClient panel(QStringLiteral("base"));
    QCOMPARE(tick(panel).code, 2);
    QCOMPARE(tick(panel).code, 2);
    QCOMPARE(CIdentifyPoll::final(panel).code, -1);
    QCOMPARE(m_daemon->calls(), 1);
    QCOMPARE(m_daemon->connections(), 1);
    QCOMPARE(tick(panel).code, 2);
    QCOMPARE(m_daemon->calls(), 2);
    QCOMPARE(m_daemon->connections(), 2);
}

// The daemon writes 32 MiB of pushes at a client that ticks now and then:
// the client takes in a bounded share of it (a few reads a tick, and on
// Windows what Qt reads ahead), and each tick still answers from the latest
// push.
void TestPermPush::floodOfPushesIsBounded()
{
    CPermDaemonClient panel(QStringLiteral("base"));
    QCOMPARE(tick(panel).code, 2);
    const qint64 flood = 32 << 20;
    m_daemon->flood(CFakePermd::identifyState(2, "", "", std::string(1000, 'x'), 7, true), flood);
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(100); // the GUI thread's events, which would read ahead if anything did
        const STick t = tick(panel);
        QCOMPARE(t.code, 2);
        QCOMPARE(t.error.size(), std::size_t(1000));
    }
    const qint64 handed = m_daemon->handedOver();
    QVERIFY2(handed < 12 << 20, qPrintable(QStringLiteral("the client took %1 bytes").arg(handed)));
    QCOMPARE(m_daemon->calls(), 1);
}

// A daemon_socket that is a name, not a path, is a socket of that name in
// the system's temporary folder, where QLocalServer makes it.
void TestPermPush::socketNamedInTheTemporaryFolder()
{
    const QString name = QStringLiteral("biwidget-permpush-%1").arg(QCoreApplication::applicationPid());
    CFakePermd named(name);
    QVERIFY(named.listening());
    QVERIFY(QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + name));
    named.answerWith(CFakePermd::identifyState(3, "", "", kNotRunning, 0, false));
    {
        QSettings s(m_home.filePath(QStringLiteral("etc/settings.ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("perm_mng/daemon_socket"), name);
    }
    CPermDaemonClient panel(QStringLiteral("base"));
    const STick t = tick(panel);
    QCOMPARE(t.code, 3);
    QCOMPARE(t.error, std::string(kNotRunning));
    QCOMPARE(named.calls(), 1);
    QCOMPARE(m_daemon->calls(), 0);
}

QTEST_GUILESS_MAIN(TestPermPush)
#include "tst_permpush.moc"
