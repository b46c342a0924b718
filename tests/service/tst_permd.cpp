// The permission daemon as separate processes: its message format, the
// roles of real accounts, a daemon stopped, killed and restarted under a
// client, and the limits on one connection.
#include "CIdentifyPoll.h"
#include "CIdentifyRequests.h"
#include "CPermConnector.h"
#include "CPermDaemonClient.h"
#include "CPermMessage.h"
#include "CPermOperation.h"
#include "CPermStore.h"
#include "CPermdProcess.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CTestAccount.h"
#include "CTestAccounts.h"
#ifdef Q_OS_WIN
#include "CPipeAccess.h"
#endif

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using tqm_service::CPermConnector;
using tqm_service::CPermDaemonClient;
using tqm_service::CPermMessage;
using tqm_service::CIdentifyRequests;
using tqm_service::CPermStore;
using tqm_service::SIdentifyAnswer;
namespace CPermOperation = tqm_service::CPermOperation;

Q_DECLARE_METATYPE(CPermMessage::Frame)

namespace {

const std::string kPw = "pass-word";

std::string frameOf(const CPermMessage &m)
{
    std::string out;
    m.encode(out);
    return out;
}

// A raw connection to the daemon, for what no well-behaved client sends.
bool writeRaw(QLocalSocket &socket, const QString &name, const std::string &bytes)
{
    if (!CPermConnector::connectTo(socket, name, 2000))
        return false;
    socket.write(bytes.data(), qint64(bytes.size()));
    return socket.waitForBytesWritten(2000);
}

// Waits for the daemon to close socket; false when it stays open.
bool closedByDaemon(QLocalSocket &socket, int ms)
{
    QElapsedTimer t;
    t.start();
    while (socket.state() == QLocalSocket::ConnectedState && t.elapsed() < ms) {
        socket.waitForReadyRead(50);
        socket.readAll();
    }
    return socket.state() != QLocalSocket::ConnectedState;
}

} // namespace

class TestPermd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void frames_data();
    void frames();
    void valueCounts_data();
    void valueCounts();
    void roles_data();
    void roles();
    void terminalThroughDaemon();
    void adminThroughDaemon();
    void refusalFlood();
    void daemonAway_data();
    void daemonAway();
    void identificationSurvivesRestart();
    void answerInTheStoreIsPushed();
    void identificationWhileDaemonAway_data();
    void identificationWhileDaemonAway();
    void oversizedCall();
    void halfWrittenCallStallsNoOne();
    void tooManyPendingCalls();
#ifdef Q_OS_WIN
    void pipeAccess();
#endif

private:
    bool runAs(const QString &account, const QString &login, int &exitCode, QString &output);
    // permctl ARGS as account, ended after ms when it has not stopped by then.
    QString permctlAs(const QString &account, const QStringList &args, int ms, int *exitCode = nullptr,
                      const QByteArray &input = QByteArray());
    QStringList logLines();
    // Answers the oldest queued request in the store itself, as a face
    // terminal that opens the store does: alice, seen by device.
    bool answerInStore(const QString &device);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_profile;
    std::unique_ptr<CPermdProcess> m_daemon;
    // Accounts and groups this test made (as root), removed at the end.
    CTestAccounts m_made;
    // A host's, a terminal's, one in no role group, an administrator's.
    QStringList m_accounts;
    QString m_stationGroup;
    QString m_terminalGroup;
    // Why the test's accounts cannot run the programs of this build, if so.
    QString m_unreachable;
    // Why no accounts are made here at all, if so.
    QString m_noAccounts;
};

void TestPermd::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    // Small limits, so that the tests reach them quickly.
    m_home->setSetting(QStringLiteral("permd/max_pending"), 2);
    m_home->setSetting(QStringLiteral("permd/partial_call_ms"), 500);
    m_home->setSetting(QStringLiteral("permd/max_call_kib"), 8);
    m_noAccounts = CTestAccount::accountsUnavailable();
#ifdef Q_OS_WIN
    // The test's own primary group by its SID, a built-in group by its name.
    m_home->setSetting(QStringLiteral("permd/station_group"),
                       QStringList{CTestAccount::ownGroup(), QStringLiteral("Users")});
#endif
    if (m_noAccounts.isEmpty()) {
        // The accounts run this build's programs.
        m_unreachable = CTestAccounts::unreachable(QStringLiteral(PERM_LOGIN));
        m_stationGroup = m_made.addGroup(QStringLiteral("bi-st-"));
        m_terminalGroup = m_made.addGroup(QStringLiteral("bi-te-"));
        const QString adminGroup = m_made.addGroup(QStringLiteral("bi-ad-"));
        QVERIFY(!m_stationGroup.isEmpty() && !m_terminalGroup.isEmpty() && !adminGroup.isEmpty());
        const QList<QPair<QString, QStringList>> accounts = {
            {QStringLiteral("bi-host-"), {m_stationGroup}},
            {QStringLiteral("bi-term-"), {m_terminalGroup}},
            {QStringLiteral("bi-none-"), {}},
            {QStringLiteral("bi-adm-"), {adminGroup}},
        };
        for (const auto &account : accounts) {
            m_accounts << m_made.addAccount(account.first, account.second);
            QVERIFY(!m_accounts.last().isEmpty());
        }
        // The test itself calls as a station too.
        m_home->setSetting(QStringLiteral("permd/station_group"), QStringList{CTestAccount::ownGroup(), m_stationGroup});
        m_home->setSetting(QStringLiteral("permd/terminal_group"), m_terminalGroup);
        m_home->setSetting(QStringLiteral("permd/admin_group"), adminGroup);
    }
    m_profile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!m_profile.isEmpty());
    {
        CPermStore store(m_profile, QStringLiteral("seed"));
        QVERIFY(store.open() && store.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kPw, {10}));
    }
    m_daemon.reset(new CPermdProcess(*m_home, m_profile));
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
}

void TestPermd::cleanupTestCase()
{
    m_daemon.reset();
}

void TestPermd::frames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<CPermMessage::Frame>("expected");
    CPermMessage call(CPermOperation::UserLogin, 7);
    call.addBytes("alice");
    call.addInt(-5);
    const std::string good = frameOf(call);
    const auto bytes = [](const std::string &s) { return QByteArray(s.data(), int(s.size())); };
    QByteArray olderVersion = bytes(good);
    olderVersion[4] = 1;
    QByteArray unknownType = bytes(good);
    unknownType[15] = 'x';
    QByteArray longString = bytes(good);
    longString[19] = 9; // "alice" said to be 9 bytes: runs into the integer and past the end
    QByteArray countPastFrame = bytes(good);
    countPastFrame.replace(11, 4, QByteArray(4, '\xff'));
    QByteArray leftOver = bytes(good) + "z";
    leftOver[3] = char(leftOver[3] + 1);
    QTest::newRow("whole") << bytes(good) << CPermMessage::Frame::Complete;
    QTest::newRow("header only") << bytes(good).left(4) << CPermMessage::Frame::Incomplete;
    QTest::newRow("one byte short") << bytes(good).left(int(good.size()) - 1) << CPermMessage::Frame::Incomplete;
    QTest::newRow("version 1 (16-bit count)") << olderVersion << CPermMessage::Frame::Invalid;
    QTest::newRow("count past the frame") << countPastFrame << CPermMessage::Frame::Invalid;
    QTest::newRow("unknown value type") << unknownType << CPermMessage::Frame::Invalid;
    QTest::newRow("string past the end") << longString << CPermMessage::Frame::Invalid;
    QTest::newRow("bytes left over") << leftOver << CPermMessage::Frame::Invalid;
    QTest::newRow("announced above the limit") << QByteArray("\x00\x10\x00\x00", 4) << CPermMessage::Frame::Invalid;
    QTest::newRow("empty body") << QByteArray("\x00\x00\x00\x00", 4) << CPermMessage::Frame::Invalid;
}

void TestPermd::frames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(CPermMessage::Frame, expected);
    std::string buffer(bytes.constData(), std::size_t(bytes.size()));
    CPermMessage out;
    QCOMPARE(CPermMessage::take(buffer, 64 * 1024, out), expected);
    if (expected == CPermMessage::Frame::Complete) {
        std::string name;
        qint32 number = 0;
        QCOMPARE(out.operation(), quint16(CPermOperation::UserLogin));
        QCOMPARE(out.call(), quint32(7));
        QVERIFY(out.bytesAt(0, name) && out.intAt(1, number));
        QCOMPARE(name, std::string("alice"));
        QCOMPARE(number, -5);
        QVERIFY(!out.intAt(0, number) && !out.bytesAt(1, name) && !out.intAt(2, number));
        QVERIFY(buffer.empty());
    } else if (expected == CPermMessage::Frame::Incomplete) {
        QCOMPARE(buffer.size(), std::size_t(bytes.size()));
    }
}

// The value count is limited only by the frame: more values than a 16-bit
// count held pass, a frame above the reader's size limit does not.
void TestPermd::valueCounts_data()
{
    QTest::addColumn<int>("values");
    QTest::addColumn<CPermMessage::Frame>("expected");
    QTest::newRow("4097, one more than version 1 took") << 4097 << CPermMessage::Frame::Complete;
    QTest::newRow("13000, within 64 KiB") << 13000 << CPermMessage::Frame::Complete;
    QTest::newRow("13200, above 64 KiB") << 13200 << CPermMessage::Frame::Invalid;
}

void TestPermd::valueCounts()
{
    QFETCH(int, values);
    QFETCH(CPermMessage::Frame, expected);
    CPermMessage answer(CPermOperation::UserGroups, 3);
    for (int i = 0; i < values; ++i)
        answer.addInt(i);
    std::string buffer = frameOf(answer);
    CPermMessage out;
    QCOMPARE(CPermMessage::take(buffer, 64 * 1024, out), expected);
    if (expected == CPermMessage::Frame::Complete) {
        qint32 last = -1;
        QCOMPARE(out.count(), values);
        QVERIFY(out.intAt(values - 1, last));
        QCOMPARE(last, values - 1);
    }
}

// A program of the station run as account, against the daemon: only the
// operating system's word on who it is counts.
bool TestPermd::runAs(const QString &account, const QString &login, int &exitCode, QString &output)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    CTestAccounts::start(p, account, QStringLiteral(PERM_LOGIN), {m_profile, login});
    if (!p.waitForStarted(5000))
        return false;
    p.write(QByteArray::fromStdString(kPw) + '\n');
    p.closeWriteChannel();
    if (!p.waitForFinished(20000))
        return false;
    exitCode = p.exitCode();
    output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return true;
}

QString TestPermd::permctlAs(const QString &account, const QStringList &args, int ms, int *exitCode,
                             const QByteArray &input)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    CTestAccounts::start(p, account, QStringLiteral(PERMCTL), QStringList{QStringLiteral("--profile"), m_profile} + args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

QStringList TestPermd::logLines()
{
    QFile log(m_home->path() + QStringLiteral("/log/station.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))
                                         : QStringList();
}

void TestPermd::roles_data()
{
    QTest::addColumn<int>("account"); // index into m_accounts
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("action"); // of the audit row written; empty: none
    QTest::addColumn<QString>("logged");
    QTest::newRow("station account logs in") << 0 << QStringLiteral("ready\n0\n") << QStringLiteral("login") << QString();
    QTest::newRow("terminal account cannot log in")
        << 1 << QStringLiteral("ready\n-1\n") << QStringLiteral("refused") << QStringLiteral("is not for the roles terminal");
    QTest::newRow("account in no role cannot connect")
        << 2 << QStringLiteral("no store") << QString() << QStringLiteral("is in none of the role groups");
}

void TestPermd::roles()
{
    if (!m_noAccounts.isEmpty())
        QSKIP(qPrintable(m_noAccounts));
    if (!m_unreachable.isEmpty())
        QSKIP(qPrintable(m_unreachable));
    QFETCH(int, account);
    QFETCH(QString, printed);
    QFETCH(QString, action);
    QFETCH(QString, logged);
    // The account reads the settings and reaches the socket, nothing more:
    // the store stays the daemon's (the test's) alone.
    m_home->openToOtherAccounts();
    QVERIFY(!QFileInfo(m_home->path() + QStringLiteral("/data")).permissions().testFlag(QFile::ExeOther));

    const QString name = m_accounts.at(account);
    const int audits = m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM audit")).toInt();
    int code = -1;
    QString output;
    QVERIFY(runAs(name, QStringLiteral("alice"), code, output));
    QVERIFY2(output.contains(printed), qPrintable(output));
    if (action.isEmpty()) {
        QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM audit")).toInt(), audits);
    } else {
        // The audit names the account the system vouched for.
        const QString last = QStringLiteral(" FROM audit ORDER BY id DESC LIMIT 1");
        QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + last).toString(), name);
        QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + last).toString(), action);
    }
    if (!logged.isEmpty()) {
        const QStringList lines = logLines().filter(logged);
        QVERIFY2(!lines.filter(name).isEmpty(), qPrintable(logLines().join(QLatin1Char('\n'))));
    }
}

// The forged answer: the host's account runs a terminal that names alice.
// Through the daemon it cannot claim the request, and the refusal is in the
// audit trail with its name; the panel goes on waiting. The terminal's
// account can answer, and the request and the audit record which account
// and device did.
void TestPermd::terminalThroughDaemon()
{
    if (!m_noAccounts.isEmpty())
        QSKIP(qPrintable(m_noAccounts));
    if (!m_unreachable.isEmpty())
        QSKIP(qPrintable(m_unreachable));
    m_home->openToOtherAccounts();
    const QString host = m_accounts.at(0);
    const QString terminal = m_accounts.at(1);
    CPermDaemonClient panel(m_profile);
    QCOMPARE(panel.startBIdentify(), 0);
    const QString last = QStringLiteral(" FROM audit ORDER BY id DESC LIMIT 1");

    const QString forged = permctlAs(host, {QStringLiteral("terminal"), QStringLiteral("alice"), QStringLiteral("--once")}, 2000);
    QVERIFY2(forged.contains(QStringLiteral("permission daemon")), qPrintable(forged));
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + last).toString(), host);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + last).toString(), QStringLiteral("refused"));
    // It retried every 100 ms for two seconds: one row counts them.
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'refused' AND actor = ?"),
                            {host})
                 .toInt(),
             1);
    QVERIFY(m_home->scalar(m_profile, QStringLiteral("SELECT repeat_count FROM audit WHERE action = 'refused' AND actor = ?"),
                           {host})
                .toInt()
            > 1);
    std::string user, oneTime, device, picture, text;
    QCOMPARE(panel.getBIdentifyResult(user, oneTime, device, picture, text), 2);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT state FROM identify_requests ORDER BY id DESC LIMIT 1"))
                 .toString(),
             QStringLiteral("queued"));

    const QString served = permctlAs(terminal, {QStringLiteral("terminal"), QStringLiteral("alice"), QStringLiteral("--once"),
                                                QStringLiteral("--device"), QStringLiteral("door-cam")},
                                     10000);
    QVERIFY2(served.contains(QStringLiteral("identified alice, device door-cam")), qPrintable(served));
    const QString answerRow = QStringLiteral(" FROM audit WHERE action = 'identify-answer' ORDER BY id DESC LIMIT 1");
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + answerRow).toString(), terminal);
    // The daemon polled the panel's identification before the terminal
    // heard back: the outcome is delivered, and pushed to the panel.
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + last).toString(), QStringLiteral("identify"));
    QVERIFY(m_home->scalar(m_profile, QStringLiteral("SELECT claimed_by FROM identify_requests ORDER BY id DESC LIMIT 1"))
                .toString()
                .contains(QStringLiteral("peer ") + terminal));
    QCOMPARE(panel.getBIdentifyResult(user, oneTime, device, picture, text), 0);
    QCOMPARE(user, std::string("alice"));
    QCOMPARE(device, std::string("door-cam"));
    // The panel's one-time password logs alice in (renewing the session of
    // the roles test), as embedded.
    QCOMPARE(panel.userLogin(user, oneTime, 0, 0, "", false), 2);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + last).toString(), QStringLiteral("login-otp"));
}

// An administrator runs permctl as themselves: the verb runs in the daemon,
// the audit names the person, a password set is read by their own permctl.
// The host's account cannot administer; a verb that reads the caller's
// files does not run in the daemon.
void TestPermd::adminThroughDaemon()
{
    if (!m_noAccounts.isEmpty())
        QSKIP(qPrintable(m_noAccounts));
    if (!m_unreachable.isEmpty())
        QSKIP(qPrintable(m_unreachable));
    m_home->openToOtherAccounts();
    const QString admin = m_accounts.at(3);
    const QString host = m_accounts.at(0);
    const QString last = QStringLiteral(" FROM audit ORDER BY id DESC LIMIT 1");
    int code = -1;
    QString output = permctlAs(admin, {QStringLiteral("add-group"), QStringLiteral("20"), QStringLiteral("viewers")},
                               10000, &code);
    QCOMPARE(code, 0);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT name FROM user_groups WHERE id = 20")).toString(),
             QStringLiteral("viewers"));
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + last).toString(), admin);

    output = permctlAs(admin, {QStringLiteral("add-user"), QStringLiteral("bob"), QStringLiteral("--password-stdin")},
                       10000, &code, "bob-password\n");
    QVERIFY2(code == 0, qPrintable(output));
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + last).toString(), admin);
    QCOMPARE(CPermDaemonClient(m_profile).checkUserPwd("bob", "bob-password"), 0);
    output = permctlAs(admin, {QStringLiteral("users")}, 10000, &code);
    QVERIFY2(code == 0 && output.contains(QStringLiteral("bob")), qPrintable(output));

    // A verb that reads a file of the caller's is not run by the daemon.
    output = permctlAs(admin, {QStringLiteral("audit"), QStringLiteral("--verify"), QStringLiteral("archive.jsonl")},
                       10000, &code);
    QCOMPARE(code, 2);
    QVERIFY2(output.contains(QStringLiteral("not run through the permission daemon")), qPrintable(output));

    output = permctlAs(host, {QStringLiteral("users")}, 10000, &code);
    QCOMPARE(code, 1);
    QVERIFY2(output.contains(QStringLiteral("did not run the verb")), qPrintable(output));
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT actor") + last).toString(), host);
    QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT action") + last).toString(), QStringLiteral("refused"));
}

// A station that keeps making a terminal's call, from four connections at
// a time: every one of 3,000 is refused, and the audit counts them on a
// handful of rows, as it counts every repeated refusal
// (audit_repeat_window_s); permctl audit shows the counts.
void TestPermd::refusalFlood()
{
    if (!m_noAccounts.isEmpty())
        QSKIP(qPrintable(m_noAccounts));
    if (!m_unreachable.isEmpty())
        QSKIP(qPrintable(m_unreachable));
    const QString refused = QStringLiteral(" FROM audit WHERE action = 'refused'");
    const int rowsBefore = m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*)") + refused).toInt();
    const int countedBefore =
        m_home->scalar(m_profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0)") + refused).toInt();
    const int senders = 4;
    const int each = 750;
    const std::string claim = frameOf(CPermMessage(CPermOperation::ClaimRequest, 1));
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                // Each refusal closes its connection: the next comes on a new one.
                QLocalSocket raw;
                if (writeRaw(raw, m_daemon->socket(), claim) && closedByDaemon(raw, 5000))
                    ++answered;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(answered.load(), senders * each);
    const int rows = m_home->scalar(m_profile, QStringLiteral("SELECT COUNT(*)") + refused).toInt() - rowsBefore;
    const int counted =
        m_home->scalar(m_profile, QStringLiteral("SELECT COALESCE(SUM(repeat_count), 0)") + refused).toInt()
        - countedBefore;
    qInfo("%d refusals on %d audit rows", counted, rows);
    QCOMPARE(counted, senders * each);
    QVERIFY2(rows <= senders, qPrintable(QString::number(rows)));
    m_home->openToOtherAccounts();
    int code = -1;
    const QString shown = permctlAs(m_accounts.at(3),
                                    {QStringLiteral("audit"), QStringLiteral("--action"), QStringLiteral("refused"),
                                     QStringLiteral("--json")},
                                    20000, &code);
    QCOMPARE(code, 0);
    int shownCount = 0;
    const QJsonArray entries = QJsonDocument::fromJson(shown.toUtf8()).array();
    for (const QJsonValue &entry : entries)
        shownCount += entry.toObject().value(QStringLiteral("count")).toInt();
    QCOMPARE(shownCount, countedBefore + senders * each);
}

void TestPermd::daemonAway_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stopped") << QStringLiteral("stopped");
    QTest::newRow("killed between calls") << QStringLiteral("killed");
    QTest::newRow("killed mid-call") << QStringLiteral("killed mid-call");
    QTest::newRow("restarted") << QStringLiteral("restarted");
}

// Every call answers within the call timeout (the store's bound and the
// margin) whatever became of the daemon, and the next call after it is back
// works with the same client object.
void TestPermd::daemonAway()
{
    QFETCH(QString, how);
    CPermDaemonClient client(m_profile);
    QCOMPARE(client.checkUserPwd("alice", kPw), 0);
    QElapsedTimer took;
    took.start();
    if (how == QLatin1String("stopped")) {
        m_daemon->pause();
        QCOMPARE(client.checkUserPwd("alice", kPw), -1);
        m_daemon->resume();
    } else if (how == QLatin1String("killed mid-call")) {
        m_daemon->pause();
        std::future<int> call = std::async(std::launch::async, [this] {
            CPermDaemonClient other(m_profile);
            return other.checkUserPwd("alice", kPw);
        });
        QTest::qWait(300);
        m_daemon->kill();
        QCOMPARE(call.get(), -1);
        QCOMPARE(client.checkUserPwd("alice", kPw), -1);
        QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    } else if (how == QLatin1String("killed")) {
        m_daemon->kill();
        QCOMPARE(client.checkUserPwd("alice", kPw), -1);
        QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    } else {
        m_daemon->stop();
        QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    }
    qInfo("%s: answered -1 or went on after %lld ms (call timeout 3000 ms)", qPrintable(how), took.elapsed());
    QCOMPARE(client.checkUserPwd("alice", kPw), 0);
    QCOMPARE(client.userLogin("alice", kPw, 0, 0, "", true), 0);
}

// The panel's identification runs in the daemon: a daemon restarted while
// it waits carries it on, and the panel gets the terminal's answer.
void TestPermd::identificationSurvivesRestart()
{
    CPermDaemonClient panel(m_profile);
    QCOMPARE(panel.startBIdentify(), 0);
    std::string user, oneTime, device, picture, text;
    QCOMPARE(panel.getBIdentifyResult(user, oneTime, device, picture, text), 2);
    const qint64 running =
        m_home->scalar(m_profile, QStringLiteral("SELECT MAX(id) FROM identify_requests")).toLongLong();
    m_daemon->stop();
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    QVERIFY(answerInStore(QStringLiteral("cam-1")));
    // Another station process that names the request takes nothing: the
    // request is this process's, not its.
    QProcess other;
    other.start(QStringLiteral(PERM_POLL), {m_daemon->socket(), QString::number(running)});
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("3 no-password"));
    QCOMPARE(panel.getBIdentifyResult(user, oneTime, device, picture, text), 0);
    QCOMPARE(user, std::string("alice"));
    QCOMPARE(device, std::string("cam-1"));
    // Delivered once: the next poll finds none running.
    QCOMPARE(panel.getBIdentifyResult(user, oneTime, device, picture, text), 3);
}

bool TestPermd::answerInStore(const QString &device)
{
    CPermStore store(m_profile, QStringLiteral("terminal"));
    qint64 request = 0;
    if (!store.open()
        || !CIdentifyRequests(store).claimNext(QLatin1String(CServiceHome::kStation), QStringLiteral("t1"),
                                               QDateTime::currentSecsSinceEpoch(), request)
        || request == 0)
        return false;
    SIdentifyAnswer answer;
    answer.userName = QStringLiteral("alice");
    answer.deviceTag = device;
    bool accepted = false;
    return CIdentifyRequests(store).answer(request, QStringLiteral("t1"), QDateTime::currentSecsSinceEpoch(), answer,
                                           accepted)
        && accepted;
}

// An answer the daemon did not see written (a terminal on the store) is
// found by the daemon's own poll of the identification and pushed: the
// panel's ticks, which ask nothing meanwhile, report it.
void TestPermd::answerInTheStoreIsPushed()
{
    CPermDaemonClient panel(m_profile);
    QCOMPARE(panel.startBIdentify(), 0);
    QCOMPARE(CIdentifyPoll::once(panel).code, 2);
    QVERIFY(answerInStore(QStringLiteral("cam-2")));
    const CIdentifyPoll p = CIdentifyPoll::final(panel);
    QCOMPARE(p.code, 0);
    QCOMPARE(p.userName, std::string("alice"));
    QCOMPARE(p.devTag, std::string("cam-2"));
    QVERIFY(!p.tempPwd.empty());
    QCOMPARE(CIdentifyPoll::once(panel).code, 3);
}

void TestPermd::identificationWhileDaemonAway_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("killed") << QStringLiteral("killed");
    QTest::newRow("restarted") << QStringLiteral("restarted");
    QTest::newRow("stopped") << QStringLiteral("stopped");
}

// The panel's ticks while the daemon is away: killed, the tick answers -1
// and the one after the daemon is back goes on with the same request;
// restarted, the tick goes on with it at once; stopped (SIGSTOP), the ticks
// answer from memory until the daemon has been silent for the call deadline,
// then -1, and the panel starts anew once it runs again (its connection was
// dropped, which ends its identification, as a call that timed out did).
void TestPermd::identificationWhileDaemonAway()
{
    QFETCH(QString, how);
    CPermDaemonClient panel(m_profile);
    QCOMPARE(panel.startBIdentify(), 0);
    QCOMPARE(CIdentifyPoll::once(panel).code, 2);
    const QVariant request = m_home->scalar(m_profile, QStringLiteral("SELECT MAX(id) FROM identify_requests"));
    if (how == QLatin1String("killed")) {
        m_daemon->kill();
        QCOMPARE(CIdentifyPoll::once(panel).code, -1);
        QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    } else if (how == QLatin1String("restarted")) {
        m_daemon->stop();
        QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    } else {
        m_daemon->pause();
        QElapsedTimer took;
        took.start();
        QCOMPARE(CIdentifyPoll::final(panel).code, -1);
        qInfo("stopped: the tick answered -1 after %lld ms (call deadline 3000 ms)", took.elapsed());
        m_daemon->resume();
        QTRY_VERIFY(m_home->scalar(m_profile, QStringLiteral("SELECT state FROM identify_requests WHERE id = ?"),
                                   {request})
                        .toString()
                    != QLatin1String("queued"));
        QCOMPARE(panel.startBIdentify(), 0);
    }
    QCOMPARE(CIdentifyPoll::once(panel).code, 2);
    if (how != QLatin1String("stopped"))
        QCOMPARE(m_home->scalar(m_profile, QStringLiteral("SELECT MAX(id) FROM identify_requests")), request);
    QVERIFY(answerInStore(QStringLiteral("cam-3")));
    const CIdentifyPoll p = CIdentifyPoll::final(panel);
    QCOMPARE(p.code, 0);
    QCOMPARE(p.devTag, std::string("cam-3"));
}

// A call above max_call_kib closes its own connection; others go on.
void TestPermd::oversizedCall()
{
    CPermMessage big(CPermOperation::CheckPassword, 1);
    big.addBytes(std::string(9 * 1024, 'a'));
    QLocalSocket raw;
    QVERIFY(writeRaw(raw, m_daemon->socket(), frameOf(big)));
    QVERIFY(closedByDaemon(raw, 5000));
    CPermDaemonClient client(m_profile);
    QCOMPARE(client.checkUserPwd("alice", kPw), 0);
}

// A client that sends part of a call and no more holds up no one, and is
// dropped after partial_call_ms.
void TestPermd::halfWrittenCallStallsNoOne()
{
    const std::string whole = frameOf(CPermMessage(CPermOperation::Init, 1));
    QLocalSocket raw;
    QVERIFY(writeRaw(raw, m_daemon->socket(), whole.substr(0, 6)));
    CPermDaemonClient client(m_profile);
    QCOMPARE(client.checkUserPwd("alice", kPw), 0);
    QVERIFY(closedByDaemon(raw, 5000));
    QVERIFY(!logLines().filter(QStringLiteral("a call stopped half-way")).isEmpty());
}

// More calls waiting than max_pending close the connection that sent them.
void TestPermd::tooManyPendingCalls()
{
    std::string flood;
    for (quint32 i = 1; i <= 5; ++i)
        CPermMessage(CPermOperation::Init, i).encode(flood);
    QLocalSocket raw;
    QVERIFY(writeRaw(raw, m_daemon->socket(), flood));
    QVERIFY(closedByDaemon(raw, 5000));
    QVERIFY(!logLines().filter(QStringLiteral("calls wait for their answers")).isEmpty());
    CPermDaemonClient client(m_profile);
    QCOMPARE(client.checkUserPwd("alice", kPw), 0);
}

#ifdef Q_OS_WIN
// The pipe lets in the daemon's own account and the role groups' members
// and no one else: its DACL read back names them alone, nothing inherited,
// and no member may serve instances of the pipe. A role group the system
// does not know is named in the log. (Wine keeps the DACL but does not
// check it as a client opens the pipe: who is let in is Windows' to show.)
void TestPermd::pipeAccess()
{
    QLocalSocket client;
    QVERIFY(CPermConnector::connectTo(client, m_daemon->socket(), 2000));
    QString owner;
    bool isProtected = false;
    QList<CPipeAccess::SEntry> entries;
    QVERIFY(CPipeAccess::read(client, owner, isProtected, entries));
    const QString own = CPipeAccess::ownUser();
    QCOMPARE(owner, own);
    QVERIFY(isProtected);
    QStringList sids;
    for (const CPipeAccess::SEntry &entry : qAsConst(entries)) {
        QVERIFY2(entry.allows, qPrintable(entry.sid));
        sids << entry.sid;
        if (entry.sid == own) {
            QCOMPARE(entry.mask, CPipeAccess::kAll);
        } else {
            QCOMPARE(entry.mask & (CPipeAccess::kReadData | CPipeAccess::kWriteData),
                     CPipeAccess::kReadData | CPipeAccess::kWriteData);
            QCOMPARE(entry.mask & CPipeAccess::kCreateInstance, 0u);
        }
    }
    // Users is S-1-5-32-545 on every Windows.
    QCOMPARE(sids, (QStringList{own, CTestAccount::ownGroup(), QStringLiteral("S-1-5-32-545")}));
    for (const char *unknown : {"biwidget-terminal", "biwidget-admin"}) {
        const QString line = QStringLiteral("the system knows no group %1").arg(QLatin1String(unknown));
        QVERIFY2(!logLines().filter(line).isEmpty(), qPrintable(logLines().join(QLatin1Char('\n'))));
    }
}
#endif

QTEST_GUILESS_MAIN(TestPermd)
#include "tst_permd.moc"
