// Face identification end to end: the service in this process, face
// terminals as permctl terminal processes, and logins with the one-time
// password racing from several station processes.
#include "CConsoleStop.h"
#include "CIdentifyPoll.h"
#include "CIdentifyRequests.h"
#include "CPermMngService.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QtTest>

#include <memory>

using tqm_service::CIdentifyRequests;
using tqm_service::CPermMngService;
using tqm_service::CPermStore;
using tqm_service::SIdentifyAnswer;

namespace {

const std::string kPw = "pass-word";
// The length is given because the bytes hold NULs: taken as a C string the array would end after
// the first 8 bytes. The sum is 8 bytes of signature, 4 of length, 4 of IHDR and 5 of "-face",
// which is the 21 that the expected lines of identified and script show.
const QByteArray kPicture("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-face", 21);

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// waitForFinished answers false for a process that has finished already,
// as one may have while the test waited in the event loop.
bool finished(QProcess &p)
{
    // The wait ends after 30 seconds, so a process still busy then gives false and fails the test.
    // The tests that use a delay of 60000 ms rely on this: a terminal that slept out its delay
    // would be too late.
    return p.state() == QProcess::NotRunning || p.waitForFinished(30000);
}

// A terminal says on standard error that it serves once its stop handler is
// in place; a stop sent before would end it by the signal's default action.
bool serving(QProcess &t)
{
    // The word may arrive split over several reads, so the pieces are collected before they are
    // searched. What is read here is gone from the process's standard error for later readers.
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    // The process must have been seen started before, because a state of Starting ends this loop
    // at once. A terminal that exits early ends it too, without using up the 30 seconds.
    while (!said.contains("serving") && t.state() == QProcess::Running && waited.elapsed() < 30000) {
        // The current read channel is standard output, so text on standard error does not end this
        // wait. The short slices let the loop pick up that text and look at the state again every
        // 100 ms.
        t.waitForReadyRead(100);
        said += t.readAllStandardError();
    }
    return said.contains("serving");
}

} // namespace

// QtTest runs initTestCase first and then each test once for every row its _data slot adds. The
// tests share the home and the picture file, while each profile comes from a seededProfile call
// within the test; usage alone works without one.
class TestPermTerminal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identified_data();
    void identified();
    void script_data();
    void script();
    void cancelStopsTerminal_data();
    void cancelStopsTerminal();
    void stopHandsBack_data();
    void stopHandsBack();
    void expiryEndsServing_data();
    void expiryEndsServing();
    void servedOnce_data();
    void servedOnce();
    void concurrentReplays_data();
    void concurrentReplays();
    void usage_data();
    void usage();
    void pictureCap_data();
    void pictureCap();
    void linesEscaped_data();
    void linesEscaped();

private:
    // Gives an empty string when the profile cannot be made or filled. The PROFILE macros turn
    // that into a failure, or for postgres pass it to BI_REQUIRE_PG first.
    QString seededProfile(const QString &backend, const QVariantMap &settings = QVariantMap());
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &args);
    std::unique_ptr<QProcess> terminal(const QString &profile, const QStringList &args);
    // What a terminal printed, as UTF-8.
    QByteArray printed(const QByteArray &bytes) const;
    // Returns the highest id in the profile's request table, or 0 when the table is empty. It
    // names the right request only while no other one has been queued since.
    qint64 lastRequest(const QString &profile);
    QString stateOf(const QString &profile, qint64 id);

    // Must stay declared before m_home, which is built from it: members are destroyed in reverse
    // order, so the home goes first.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_picture;
    // Belongs to Qt and must not be deleted here.
    QTextCodec *m_printedCodec = nullptr;
};

void TestPermTerminal::initTestCase()
{
    // The terminals print in their locale's code page, on Windows the ANSI
    // code page; this process reads its own texts as UTF-8.
    m_printedCodec = QTextCodec::codecForLocale();
    // The locale's codec has to be fetched before this call. Afterwards codecForLocale would
    // return UTF-8, and printed would misread what terminals write in another code page.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    // The script test names this file as plain face.bin from a script in the same directory, so
    // its name and place must stay in step with that script.
    m_picture = m_home->path() + QStringLiteral("/face.bin");
    QFile f(m_picture);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(kPicture), qint64(kPicture.size()));
}

QString TestPermTerminal::seededProfile(const QString &backend, const QVariantMap &settings)
{
    QVariantMap all = settings;
    // Service, terminals and the test's own queries open the same SQLite file from several
    // processes, so a writer may have to wait for another's lock. The value is set after the copy
    // and replaces one passed by the caller.
    all.insert(QStringLiteral("sqlite_busy_timeout_ms"), 20000);
    const QString profile = m_home->addProfile(backend, all);
    if (profile.isEmpty())
        return profile;
    CPermStore store(profile, QStringLiteral("seed"));
    // The chain stops at the first step that fails. The store has to be open before anything is
    // added, and group 10 is added before alice, who is given it.
    const bool ok = store.open() && store.addGroup(10, QStringLiteral("ops"), {QStringLiteral("login")})
        && CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kPw, {10});
    return ok ? profile : QString();
}

// This is a macro because QVERIFY returns from the function it stands in; inside a helper it would
// end only the helper and the test would go on with an empty profile. It declares the profile as a
// local constant, and backend must be a QString.
#define PROFILE_WITH(backend, profile, settings)                                         \
    const QString profile = seededProfile(backend, settings);                            \
    if (profile.isEmpty() && backend == QLatin1String("postgres"))                       \
        BI_REQUIRE_PG(m_pg);                                                             \
    QVERIFY(!profile.isEmpty())
#define PROFILE(backend, profile) PROFILE_WITH(backend, profile, QVariantMap())

std::unique_ptr<QProcess> TestPermTerminal::start(const QString &program, const QStringList &args)
{
    // The caller owns the process. Destroying a QProcess kills it if it still runs, so a test that
    // returns early at a failed check leaves no terminal behind.
    std::unique_ptr<QProcess> p(new QProcess);
    // The environment takes effect only at the start of a process, so it is set before. The
    // function returns without waiting for the start; callers wait with waitForStarted or
    // finished.
    p->setProcessEnvironment(m_home->processEnvironment());
    CConsoleStop::prepare(*p);
    // Text mode: Windows' line ends (CR LF) read as LF.
    p->start(program, args, QIODevice::ReadWrite | QIODevice::Text);
    return p;
}

QByteArray TestPermTerminal::printed(const QByteArray &bytes) const
{
    // Decodes with the codec saved before initTestCase changed the locale codec, so that output
    // can be compared with UTF-8 texts on every platform.
    return m_printedCodec->toUnicode(bytes).toUtf8();
}

std::unique_ptr<QProcess> TestPermTerminal::terminal(const QString &profile, const QStringList &args)
{
    // The caller's arguments follow the default interval of 20; servedOnce passes an --interval of
    // its own that way.
    return start(QStringLiteral(PERMCTL), QStringList{QStringLiteral("terminal"), QStringLiteral("--profile"), profile,
                                                      QStringLiteral("--interval"), QStringLiteral("20")}
                                              + args);
}

qint64 TestPermTerminal::lastRequest(const QString &profile)
{
    return m_home->scalar(profile, QStringLiteral("SELECT MAX(id) FROM identify_requests")).toLongLong();
}

QString TestPermTerminal::stateOf(const QString &profile, qint64 id)
{
    return m_home->scalar(profile, QStringLiteral("SELECT state FROM identify_requests WHERE id = ?"), {id}).toString();
}

void TestPermTerminal::identified_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::identified()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CPermMngService service(profile);

    QCOMPARE(service.startBIdentify(), 0);
    QCOMPARE(CIdentifyPoll::once(service).code, 2); // no terminal runs yet
    // The request is already queued when this terminal starts, so the terminal has to find waiting
    // work and not just new work. With --once it ends after this request, which lets the test
    // check its exit code.
    const auto t = terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--picture"),
                                      m_picture, QStringLiteral("--device"), QStringLiteral("T1"),
                                      QStringLiteral("--delay"), QStringLiteral("300"), QStringLiteral("--once")});
    QVERIFY(t->waitForStarted());

    const CIdentifyPoll p = CIdentifyPoll::final(service);
    QCOMPARE(p.code, 0);
    QCOMPARE(p.userName, std::string("alice"));
    QCOMPARE(p.devTag, std::string("T1"));
    QCOMPARE(QByteArray::fromStdString(p.image), kPicture);
    QVERIFY(!p.tempPwd.empty());
    QCOMPARE(service.userLogin(p.userName, p.tempPwd, 10, 0, "", false), 0);
    // The same password again, right after the login that used it up: a one-time password works
    // for one login and then gives -1011.
    QCOMPARE(service.userLogin(p.userName, p.tempPwd, 10, 0, "", false), -1011);

    QVERIFY(finished(*t));
    QCOMPARE(t->exitStatus(), QProcess::NormalExit);
    QCOMPARE(t->exitCode(), 0);
    const QByteArray out = printed(t->readAllStandardOutput());
    // The whole output is compared, so any further line would fail, including one that shows the
    // password. Standard error is free text and is therefore searched for the password below.
    QCOMPARE(out, QStringLiteral("request %1: identified alice, device T1, %2 picture bytes\n")
                      .arg(lastRequest(profile))
                      .arg(kPicture.size())
                      .toUtf8());
    QVERIFY(!t->readAllStandardError().contains(QByteArray::fromStdString(p.tempPwd)));
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action = 'identify' AND code = 0"))
                 .toInt(),
             1);
}

void TestPermTerminal::script_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::script()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    const QString path = m_home->path() + QStringLiteral("/answers.txt");
    {
        // The inner block closes the file, which flushes it, before the terminal is started and
        // reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The comment and the blank line use up no request, so five lines give three answers,
        // taken in order. Options such as delay=100 stand between the kind of answer and its text
        // or user.
        f.write("# one answer per request\n"
                "no-match 未找到匹配的人脸\n"
                "\n"
                "fault delay=100 摄像头故障\n"
                "user device=T9 picture=face.bin alice\n");
    }
    CPermMngService service(profile);
    const auto t = terminal(profile, {QStringLiteral("--script"), path});
    QVERIFY(t->waitForStarted());

    // Each request is polled to its end before the next is started, so the first gets the first
    // answer and so on: codes 1, 3 and 0.
    QCOMPARE(service.startBIdentify(), 0);
    CIdentifyPoll p = CIdentifyPoll::final(service);
    QCOMPARE(p.code, 1);
    QCOMPARE(p.error, QStringLiteral("未找到匹配的人脸"));
    QCOMPARE(service.startBIdentify(), 0);
    p = CIdentifyPoll::final(service);
    QCOMPARE(p.code, 3);
    QCOMPARE(p.error, QStringLiteral("摄像头故障"));
    QCOMPARE(service.startBIdentify(), 0);
    p = CIdentifyPoll::final(service);
    QCOMPARE(p.code, 0);
    QCOMPARE(p.devTag, std::string("T9"));
    QCOMPARE(QByteArray::fromStdString(p.image), kPicture);

    // After the last line the terminal stops by itself.
    QVERIFY(finished(*t));
    QCOMPARE(t->exitCode(), 0);
    const QList<QByteArray> lines = printed(t->readAllStandardOutput()).split('\n');
    // Three lines that each end in a line feed split into four pieces, the last one empty.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(0).endsWith(": no match: 未找到匹配的人脸"), lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith(": fault: 摄像头故障"), lines.at(1).constData());
    QVERIFY2(lines.at(2).endsWith(": identified alice, device T9, 21 picture bytes"), lines.at(2).constData());
}

void TestPermTerminal::linesEscaped_data()
{
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("shown");
    // U+009B starts a control sequence on many terminals, U+202E turns the
    // text after it around, U+2028 breaks the line.
    QTest::newRow("fault") << QStringList{QStringLiteral("--fault"), QString::fromUtf8("\xc2\x9b" "2J\xe2\x80\xae" "x")}
                           << QStringLiteral(": fault: \\u009b2J\\u202ex");
    QTest::newRow("device") << QStringList{QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--device"),
                                           QString::fromUtf8("T\x1b]0;t\x07" "1\xe2\x80\xa8" "2")}
                            << QStringLiteral(": identified alice, device T\\x1b]0;t\\x071\\u20282, 0 picture bytes");
}

// The texts of an answer may hold anything; the terminal's line shows them
// escaped, so that they send the terminal no control sequence.
void TestPermTerminal::linesEscaped()
{
    QFETCH(QStringList, answer);
    QFETCH(QString, shown);
    PROFILE(QStringLiteral("sqlite"), profile);
    CPermMngService service(profile);
    const auto t = terminal(profile, answer + QStringList{QStringLiteral("--once")});
    QVERIFY(t->waitForStarted());
    QCOMPARE(service.startBIdentify(), 0);
    // The fault row ends with code 3 and the device row with 0, so the test asks only that the
    // request is no longer pending.
    QVERIFY(CIdentifyPoll::final(service).code != 2);
    QVERIFY(finished(*t));
    QCOMPARE(t->exitCode(), 0);
    const QByteArray out = printed(t->readAllStandardOutput());
    QVERIFY2(out.endsWith(shown.toUtf8() + '\n'), out.constData());
    QCOMPARE(out.count('\n'), 1);
    // The cast matters where char is signed: the bytes of UTF-8 text above 0x7f would be negative
    // and fail the comparison. U+009B passes this loop, as its bytes are c2 9b; the comparison
    // with the expected text catches it.
    for (const char c : out)
        QVERIFY2(c == '\n' || uchar(c) >= 0x20, out.constData());
}

void TestPermTerminal::cancelStopsTerminal_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::cancelStopsTerminal()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CPermMngService service(profile);
    // The answer would come after a minute: the cancel must end it first.
    const auto t = terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--delay"),
                                      QStringLiteral("60000"), QStringLiteral("--once")});
    QVERIFY(t->waitForStarted());
    QCOMPARE(service.startBIdentify(), 0);
    const qint64 id = lastRequest(profile);
    // The cancel has to meet a terminal that already holds the request. Cancelled while still
    // queued, the request might not reach the terminal at all, which would then print nothing and
    // keep waiting.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(profile, id), QLatin1String(CIdentifyRequests::kClaimed), 30000);

    QCOMPARE(service.cancelBIdentify(), 0);
    // The wait of 30 seconds is half the answer's delay, so it succeeds only if the cancel cut the
    // delay short.
    QVERIFY(finished(*t));
    QCOMPARE(t->exitCode(), 0);
    QCOMPARE(printed(t->readAllStandardOutput()), QStringLiteral("request %1: cancelled before the answer\n").arg(id).toUtf8());
    QCOMPARE(stateOf(profile, id), QLatin1String(CIdentifyRequests::kCancelled));
    // The password belongs to an accepted answer; a cancelled request must leave none behind that
    // could be used to log in.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM one_time_passwords")).toInt(), 0);
}

void TestPermTerminal::stopHandsBack_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::stopHandsBack()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CPermMngService service(profile);
    const auto t = terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--delay"),
                                      QStringLiteral("60000")});
    QVERIFY(t->waitForStarted());
    QVERIFY(serving(*t));
    QCOMPARE(service.startBIdentify(), 0);
    const qint64 id = lastRequest(profile);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(profile, id), QLatin1String(CIdentifyRequests::kClaimed), 30000);

    // SIGTERM (Ctrl+Break on Windows): the terminal stops cleanly and hands
    // the request back, so another terminal can still serve it.
    QVERIFY(CConsoleStop::request(*t));
    QVERIFY(finished(*t));
    QCOMPARE(t->exitStatus(), QProcess::NormalExit);
    QCOMPARE(t->exitCode(), 0);
    QCOMPARE(printed(t->readAllStandardOutput()), QStringLiteral("request %1: handed back unanswered\n").arg(id).toUtf8());
    QCOMPARE(stateOf(profile, id), QLatin1String(CIdentifyRequests::kQueued));

    // The service has not started a new request, so its final poll gets code 0 only if this
    // terminal picks up the one handed back. It has no delay and answers in place of the first.
    const auto other = terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--once")});
    QVERIFY(other->waitForStarted());
    QCOMPARE(CIdentifyPoll::final(service).code, 0);
    QVERIFY(finished(*other));
}

void TestPermTerminal::expiryEndsServing_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::expiryEndsServing()
{
    QFETCH(QString, backend);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    PROFILE_WITH(backend, profile, (QVariantMap{{QStringLiteral("identify_timeout_s"), 1}}));
    CPermMngService service(profile);
    // The answer would come after a minute, the station gives up after a
    // second: the terminal drops the request then, without an answer,
    // though the station never polled.
    const auto t = terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--delay"),
                                      QStringLiteral("60000"), QStringLiteral("--once")});
    QVERIFY(t->waitForStarted());
    // The request lives for one second only. Queued while the terminal was still starting, it
    // could run out before the terminal claimed it, and the expected line would be missing.
    QVERIFY(serving(*t));
    QCOMPARE(service.startBIdentify(), 0);
    const qint64 id = lastRequest(profile);
    QVERIFY(finished(*t));
    QCOMPARE(t->exitCode(), 0);
    QCOMPARE(printed(t->readAllStandardOutput()), QStringLiteral("request %1: timed out before the answer\n").arg(id).toUtf8());
    // The terminal stores no outcome for an expired request, so the row stays claimed. The
    // station's next poll is what closes it: it gets code 1 and moves the row to delivered.
    QCOMPARE(stateOf(profile, id), QLatin1String(CIdentifyRequests::kClaimed));
    QCOMPARE(CIdentifyPoll::once(service).code, 1);
    QCOMPARE(stateOf(profile, id), QLatin1String(CIdentifyRequests::kDelivered));
}

void TestPermTerminal::servedOnce_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::servedOnce()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    const int requests = 24;
    std::vector<std::unique_ptr<QProcess>> terminals;
    for (int i = 0; i < 4; ++i) {
        terminals.push_back(terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"),
                                               QStringLiteral("--interval"), QStringLiteral("1")}));
        QVERIFY(terminals.back()->waitForStarted());
        // All four terminals serve before the first request is queued, so they compete for the
        // same rows from the start. Otherwise the first one up might serve most of them alone.
        QVERIFY(serving(*terminals.back()));
    }
    QSet<qint64> queued;
    {
        CPermStore station(profile, QStringLiteral("station"));
        QVERIFY(station.open());
        for (int i = 0; i < requests; ++i) {
            qint64 id = 0;
            // Queued straight through the store, so that all 24 requests are open for one station
            // at the same time. They expire after 600 seconds, well beyond the 60 the test waits
            // for them, so none is lost to a timeout.
            QVERIFY(CIdentifyRequests(station).queue(QLatin1String(CServiceHome::kStation), QStringLiteral("test"),
                                                     now(), now() + 600, id));
            queued.insert(id);
        }
    }
    // The stop comes only after every request is done. A terminal stopped while it held one would
    // hand it back and print a line that the pattern below does not match.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM identify_requests WHERE state = 'done'")).toInt(),
        requests, 60000);

    QList<qint64> served;
    // These terminals get neither --device nor --picture, hence the device face-sim and 0 picture
    // bytes.
    const QRegularExpression line(QStringLiteral("^request (\\d+): identified alice, device face-sim, 0 picture bytes$"));
    for (auto &t : terminals) {
        QVERIFY(CConsoleStop::request(*t));
        QVERIFY(finished(*t));
        QCOMPARE(t->exitStatus(), QProcess::NormalExit);
        QCOMPARE(t->exitCode(), 0);
        for (const QByteArray &text : printed(t->readAllStandardOutput()).split('\n')) {
            if (text.isEmpty())
                continue;
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
            QVERIFY2(m.hasMatch(), text.constData());
            served << m.captured(1).toLongLong();
        }
    }
    // Every request served, none twice.
    QCOMPARE(served.size(), requests);
    QCOMPARE(QSet<qint64>(served.cbegin(), served.cend()), queued);
}

void TestPermTerminal::concurrentReplays_data()
{
    CServiceHome::backendRows();
}

void TestPermTerminal::concurrentReplays()
{
    QFETCH(QString, backend);
    PROFILE(backend, profile);
    CIdentifyPoll p;
    {
        CPermMngService service(profile);
        QCOMPARE(service.startBIdentify(), 0);
        CPermStore store(profile, QStringLiteral("terminal"));
        qint64 id = 0;
        // The test plays the terminal itself here. The claim and the answer below give the same
        // name "t", and the claim fills in the id that the answer needs.
        QVERIFY(store.open()
                && CIdentifyRequests(store).claimNext(QLatin1String(CServiceHome::kStation), QStringLiteral("t"), now(), id));
        SIdentifyAnswer a;
        a.userName = QStringLiteral("alice");
        bool accepted = false;
        QVERIFY(CIdentifyRequests(store).answer(id, QStringLiteral("t"), now(), a, accepted) && accepted);
        // One poll is enough, because the answer is already stored. It delivers the password that
        // the login processes use after this service is gone.
        p = CIdentifyPoll::once(service);
        QCOMPARE(p.code, 0);
    }

    // Eight stations hold the password at once and log in together.
    const int processes = 8;
    std::vector<std::unique_ptr<QProcess>> logins;
    for (int i = 0; i < processes; ++i) {
        logins.push_back(start(QStringLiteral(PERM_LOGIN), {profile, QStringLiteral("alice")}));
        QVERIFY(logins.back()->waitForStarted());
    }
    for (auto &l : logins) {
        // The ready line is read from all eight before the password is written to any, so process
        // start-up does not decide the order. A process that dies early ends the wait at once and
        // fails the comparison below.
        QTRY_VERIFY_WITH_TIMEOUT(l->canReadLine() || l->state() != QProcess::Running, 30000);
        QCOMPARE(l->readLine(), QByteArray("ready\n"));
    }
    const QByteArray secret = QByteArray::fromStdString(p.tempPwd) + '\n';
    for (auto &l : logins)
        l->write(secret);
    QMap<int, int> codes;
    for (auto &l : logins) {
        QVERIFY(finished(*l));
        QCOMPARE(l->exitCode(), 0);
        ++codes[l->readAllStandardOutput().trimmed().toInt()];
    }
    // Exactly one login wins with 0 and the other seven get -1011. Two winners would mean that
    // checking the password and marking it used are not one step.
    QCOMPARE(codes.value(0), 1);
    QCOMPARE(codes.value(-1011), processes - 1);
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT COUNT(*) FROM sessions")).toInt(), 1);
    QVERIFY(!m_home->scalar(profile, QStringLiteral("SELECT used_at FROM one_time_passwords")).isNull());
    // The seven refused replays must not count as failed logins of alice, who did nothing wrong.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT failures FROM users")).toInt(), 0);
}

void TestPermTerminal::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // in standard error, or output for --help
    const QString one = QStringLiteral("give one of");
    QTest::newRow("no answer") << QStringList() << 2 << one;
    QTest::newRow("user and fault") << QStringList{"--user", "alice", "--fault", "x"} << 2 << one;
    // A bare name counts as a user just like --user, so this row gives two answers. Contradictory
    // or bad arguments exit with 2, a file that cannot be read with 1.
    QTest::newRow("user twice") << QStringList{"alice", "--user", "bob"} << 2 << one;
    QTest::newRow("script and user") << QStringList{"--script", "x", "alice"} << 2 << one;
    QTest::newRow("negative delay") << QStringList{"--user", "alice", "--delay", "-5"} << 2
                                    << QStringLiteral("--delay");
    QTest::newRow("zero count") << QStringList{"--user", "alice", "--count", "0"} << 2 << QStringLiteral("--count");
    QTest::newRow("once and count") << QStringList{"--user", "alice", "--once", "--count", "3"} << 2
                                    << QStringLiteral("--once");
    QTest::newRow("no picture file") << QStringList{"--user", "alice", "--picture", "/no/such/face.png"} << 1
                                     << QStringLiteral("cannot read the picture");
    QTest::newRow("no script file") << QStringList{"--script", "/no/such/script"} << 1
                                    << QStringLiteral("cannot read the script");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("--no-match");
}

void TestPermTerminal::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Runs before every row, since the terminal below is given no profile and has to find its
    // setup in place. It must exit with 0 on repeated runs too.
    const auto init = start(QStringLiteral(PERMCTL), {QStringLiteral("init")});
    QVERIFY(finished(*init));
    QCOMPARE(init->exitCode(), 0);
    // Uses start and not terminal, which would add --profile and --interval to the arguments under
    // test.
    const auto t = start(QStringLiteral(PERMCTL), QStringList{QStringLiteral("terminal")} + args);
    QVERIFY(finished(*t));
    QCOMPARE(t->exitCode(), exitCode);
    const QString text = m_printedCodec->toUnicode(exitCode == 0 ? t->readAllStandardOutput() : t->readAllStandardError());
    QVERIFY2(text.contains(message), qPrintable(text));
}

void TestPermTerminal::pictureCap_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QVariant>("maxKib");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("code");

    const int kib = 1024;
    const int mib = 1024 * kib;
    for (const char *backend : {"sqlite", "postgres"}) {
        // Starts a row and fills its backend column; the caller streams the other four values in
        // the order of the columns: maxKib, cap, size, code.
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(backend), QLatin1String(what))))
                << QString::fromLatin1(backend);
        };
        // An invalid QVariant means that the setting is not written. The cap is inclusive: 4194304
        // bytes pass with code 0, and 4194305 are refused with code 3.
        row("default 4 MiB, at it") << QVariant() << qint64(4 * mib) << 4 * mib << 0;
        row("default 4 MiB, one byte over") << QVariant() << qint64(4 * mib) << 4 * mib + 1 << 3;
        row("64 KiB, one byte over") << QVariant(64) << qint64(64 * kib) << 64 * kib + 1 << 3;
        // A setting of 1 KiB is raised to the lower limit, so a picture of 65536 bytes still
        // passes.
        row("below the range: 64 KiB") << QVariant(1) << qint64(64 * kib) << 64 * kib << 0;
        // 1 << 30 KiB would be 2^40 bytes, more than 32 bits hold, and is lowered to 64 MiB. The
        // picture of 5 MiB is over the default cap, so it passes only if the setting took effect.
        row("above the range: 64 MiB") << QVariant(1 << 30) << qint64(64 * mib) << 5 * mib << 0;
    }
}

// A terminal's picture over the cap is refused whole, as a fault of the
// terminal: the station gets code 3 with a text, the store no picture.
void TestPermTerminal::pictureCap()
{
    QFETCH(QString, backend);
    QFETCH(QVariant, maxKib);
    QFETCH(qint64, cap);
    QFETCH(int, size);
    QFETCH(int, code);
    PROFILE(backend, profile);
    // Written before the service and the terminal are created, so that both start with the new
    // cap.
    if (maxKib.isValid())
        m_home->setSetting(m_home->section(profile) + QStringLiteral("/identify_picture_max_kib"), maxKib);
    QCOMPARE(tqm_service::CPermProfile::load(profile).identifyPictureMaxBytes, cap);
    const QString picture = m_home->path() + QStringLiteral("/large.bin");
    {
        QFile f(picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(QByteArray(size, 'p')), qint64(size));
    }
    CPermMngService service(profile);
    QCOMPARE(service.startBIdentify(), 0);

    const auto t = terminal(profile, {QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--picture"),
                                      picture, QStringLiteral("--once")});
    // The terminal must be done before the table is read, and the station must not poll until
    // after that, because the checks below look at the row as the terminal left it.
    QVERIFY(finished(*t));
    QCOMPARE(t->exitCode(), 0);
    const QByteArray out = printed(t->readAllStandardOutput());
    const qint64 id = lastRequest(profile);
    // What the terminal stored, before the station takes it.
    QCOMPARE(m_home->scalar(profile, QStringLiteral("SELECT result_code FROM identify_requests WHERE id = ?"), {id})
                 .toInt(),
             code);
    // A refused picture is not cut down to the cap: nothing of it is stored, so the expected size
    // is 0.
    const QByteArray stored =
        m_home->scalar(profile, QStringLiteral("SELECT image FROM identify_requests WHERE id = ?"), {id}).toByteArray();
    QCOMPARE(stored.size(), code == 0 ? size : 0);

    const CIdentifyPoll p = CIdentifyPoll::final(service);
    QCOMPARE(p.code, code);
    if (code == 0) {
        QCOMPARE(int(p.image.size()), size);
        QVERIFY2(out.contains(QByteArray::number(size) + " picture bytes"), out.constData());
    } else {
        QVERIFY(p.image.empty() && p.userName.empty() && p.tempPwd.empty());
        const QString text = p.error;
        // The text names the actual size, for example 65537, so that the station's user can see
        // how large the picture was.
        QVERIFY2(text.contains(QStringLiteral("图片过大")) && text.contains(QString::number(size)), qPrintable(text));
        QVERIFY2(out.contains(": fault: "), out.constData());
    }
}

// Sets up a QCoreApplication, which needs no display and provides the event loop that the QTRY
// macros spin. The moc file has to be included below because the class with Q_OBJECT is defined in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestPermTerminal)
#include "tst_permterminal.moc"
