// Password login and password check of the face login panel: result texts,
// the arguments handed to the service, the login log line and what it must
// never carry, and the panel without a service.

#include "CBIWidget.h"
#include "CMarkerTranslator.h"
#include "CPermMngDouble.h"
#include "CRecordingAppender.h"

#include "pub_logger_api/LoggerApi.h"

#include <boost/make_shared.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <limits>
#include <memory>

namespace {

// The context in which the panel must look up its result texts. translationContext() uses it both
// to pick out the panel's requests and to decide whether a marked text is expected.
const QByteArray kLoginContext = "CBIWidget";

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A run-mode panel on the given service double.
std::unique_ptr<CBIWidget> makeServedWidget(const boost::shared_ptr<CPermMngDouble> &service)
{
    // The panel gets its service from nextInstance while it is being constructed, so the double is
    // offered just for that moment. Resetting it afterwards keeps a later panel from picking up
    // the same double.
    CPermMngDouble::nextInstance = service;
    std::unique_ptr<CBIWidget> widget(new CBIWidget(false, nullptr));
    CPermMngDouble::nextInstance.reset();
    return widget;
}

// Converts by length, not up to a terminator: an argument that wrongly ran on past a NUL keeps its
// extra bytes and fails the comparison.
QByteArrayList argsOf(const CPermMngDouble::Call &call)
{
    QByteArrayList args;
    for (const std::string &arg : call.args)
        args.append(QByteArray::fromStdString(arg));
    return args;
}

// Lets a test compare the whole sequence of calls in one go, so an extra, missing or misplaced
// call fails as well.
QByteArrayList opsOf(const CPermMngDouble &service)
{
    QByteArrayList ops;
    for (const std::string &op : service.ops())
        ops.append(QByteArray::fromStdString(op));
    return ops;
}

// The part of the login line before the time: lineHead("operator", 60) gives "sysLogin
// userName:operator, expireTime:60, time :". The time changes from run to run, so tests check this
// head and lineTail() separately.
QByteArray lineHead(const QByteArray &nameBytes, int expireTime)
{
    return "sysLogin userName:" + nameBytes + ", expireTime:" + QByteArray::number(expireTime)
        + ", time :";
}

// Takes the number the service returned, not the text shown to the user: lineTail(-1011) gives ",
// ret:-1011".
QByteArray lineTail(int code)
{
    return ", ret:" + QByteArray::number(code);
}

} // namespace

// Qt Test runs initTestCase() once, then init(), the test and cleanup() for each row that the
// matching _data function supplies. The rows share one product home, one logger and one recorder,
// and the log file keeps growing from row to row. Service double and panel are created anew in
// each test.
class TestLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void loginText_data();
    void loginText();
    void logLine();
    void silentLog_data();
    void silentLog();
    void logFileEscapesControlCharacters_data();
    void logFileEscapesControlCharacters();
    void longNameIsCut_data();
    void longNameIsCut();
    void noService_data();
    void noService();
    void loginArguments_data();
    void loginArguments();
    void checkArguments_data();
    void checkArguments();
    void checkCodes_data();
    void checkCodes();
    void translationContext_data();
    void translationContext();
    void identificationKeepsRunning_data();
    void identificationKeepsRunning();

private:
    // Kept out of the slots so that Qt Test does not run it as a test; loginArguments_data() and
    // checkArguments_data() call it to share one table.
    static void credentialRows();
    void setLoggingEnabled(bool enabled);
    QByteArray stationLog() const;
    QByteArrayList messages() const;
    QString whereLogged(const QByteArray &secret) const;

    // The temporary product home, with the settings under etc and the log file under log. It is
    // deleted with its contents when the test object goes.
    QTemporaryDir home;
    log4cplus::Logger logger;
    // Plain access to the recorded events. The object belongs to recorderShare and the logger, so
    // it must not be deleted through this pointer.
    CRecordingAppender *recorder = nullptr;
    log4cplus::SharedAppenderPtr recorderShare;
};

void TestLogin::initTestCase()
{
    QVERIFY(home.isValid());
    // The logger is configured from the product home on its first use, so the
    // home must be in place before anything asks for the logger.
    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(home.path()));
    // toLocal8Bit() follows this codec. Fixing it makes the expected bytes independent of the
    // locale of the machine that runs the tests.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // A zone away from UTC, so that the log line shows it carries local time.
    qputenv("TZ", "CST-8");
    // The directory and the settings file in it have to exist before the getLogger() call below,
    // which is the first one.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("etc")));
    setLoggingEnabled(true);

    bool ok = false;
    logger = tqm_public::getLogger(ok);
    QVERIFY(ok);
    QCOMPARE(QString::fromStdString(logger.getName()), QStringLiteral("tqm"));
    // Shows that the logger really took its configuration from the temporary home; the tests that
    // read the file depend on that.
    QVERIFY(QFile::exists(home.filePath(QStringLiteral("log/station.log"))));

    // Added beside the appenders the logger already has, so one event reaches both the recorder
    // and the log file. Tests can then compare the raw message with what the layout made of it.
    recorder = new CRecordingAppender;
    recorderShare = log4cplus::SharedAppenderPtr(recorder);
    logger.addAppender(recorderShare);
}

void TestLogin::init()
{
    // Recorder and double statics outlive a row, while the tests expect exact counts, such as one
    // message per login or no instance request in edit mode. Leftovers from the previous row would
    // break those counts.
    recorder->events.clear();
    CPermMngDouble::nextInstance.reset();
    CPermMngDouble::instanceRequests.clear();
}

void TestLogin::cleanup()
{
    // Undone here and not at the end of the tests, because a failed check returns from the test
    // function at once and would skip any code below it.
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    setLoggingEnabled(true);
    CPermMngDouble::nextInstance.reset();
    // Rows that read their text in another code page switch the codec.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestLogin::cleanupTestCase()
{
    // Qt Test calls this even if initTestCase() stopped at a failed check, and then there may be
    // no appender to remove yet.
    if (recorderShare)
        logger.removeAppender(recorderShare);
}

void TestLogin::setLoggingEnabled(bool enabled)
{
    QSettings settings(home.filePath(QStringLiteral("etc/settings.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("log/enabled"), enabled);
    // Writes the value to the file at once, so that the switch is in place before the next login
    // and does not wait for the event loop.
    settings.sync();
    // A failure here marks the test as failed but returns only from this helper; the calling test
    // goes on.
    QCOMPARE(settings.status(), QSettings::NoError);
}

QByteArray TestLogin::stationLog() const
{
    QFile file(home.filePath(QStringLiteral("log/station.log")));
    // A file that cannot be opened reads the same as an empty one, so a test that needs a line
    // must look for the line itself.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The messages as log4cplus received them, before a layout adds or escapes anything. For the
// escaped form, read stationLog().
QByteArrayList TestLogin::messages() const
{
    QByteArrayList list;
    for (const auto &event : recorder->events)
        list.append(QByteArray::fromStdString(event.getMessage()));
    return list;
}

// Where secret shows in what log4cplus recorded or in the log file; empty
// when nowhere. Names the place only, so a failure does not print the secret.
QString TestLogin::whereLogged(const QByteArray &secret) const
{
    // Events come first, then the file. An empty secret counts as contained in any text, so
    // callers must pass at least one byte.
    for (const auto &event : recorder->events) {
        const std::pair<const char *, log4cplus::tstring> fields[] = {
            {"message", event.getMessage()}, {"logger", event.getLoggerName()},
            {"NDC", event.getNDC()},         {"file", event.getFile()},
            {"function", event.getFunction()},
        };
        for (const auto &field : fields) {
            if (QByteArray::fromStdString(field.second).contains(secret))
                return QStringLiteral("recorded event, ") + QLatin1String(field.first);
        }
        // Both the key and the value of a diagnostic context entry could carry the secret, so both
        // are searched.
        for (const auto &entry : event.getMDCCopy()) {
            if (QByteArray::fromStdString(entry.first).contains(secret)
                || QByteArray::fromStdString(entry.second).contains(secret))
                return QStringLiteral("recorded event, MDC");
        }
    }
    // The file still holds the lines of earlier rows. A secret must therefore be a text that no
    // test logs on purpose, for example as a user name.
    if (stationLog().contains(secret))
        return QStringLiteral("log/station.log");
    return QString();
}

void TestLogin::loginText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("result");

    // Two codes mean success, and both come back as the text "0"; the log line still shows which
    // one it was.
    QTest::newRow("0 success") << 0 << QStringLiteral("0");
    QTest::newRow("2 success") << 2 << QStringLiteral("0");
    QTest::newRow("1") << 1 << text("用户不具有指定权限");
    QTest::newRow("-1") << -1 << text("未知错误,系统可能未正常启动");
    QTest::newRow("-1000") << -1000 << text("无用户登录信息");
    QTest::newRow("-1006") << -1006 << text("输入名称不存在");
    QTest::newRow("-1007") << -1007 << text("输入名称不唯一");
    QTest::newRow("-1010") << -1010 << text("不允许在该节点登录");
    QTest::newRow("-1011") << -1011 << text("用户口令错误");
    QTest::newRow("-1012") << -1012 << text("用户已失效");
    QTest::newRow("-1013") << -1013 << text("用户已锁定");
    QTest::newRow("-1014") << -1014 << text("用户不属于所选用户组");
    // Neighbours of the mapped codes, gaps between them and the ends of the int range. For
    // instance, -1008 and -1009 lie between the mapped -1007 and -1010. -10000 is what the panel
    // reports without a service, but when a service returns it, the plain unknown-error text is
    // expected.
    const int others[] = {-1008, -1009, -1005, -999, 3, -10000, -2,
                          std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    for (const int code : others)
        QTest::newRow(("other " + QByteArray::number(code)).constData()) << code << text("未知错误");
}

void TestLogin::loginText()
{
    QFETCH(int, code);
    QFETCH(QString, result);

    const auto service = boost::make_shared<CPermMngDouble>();
    // The double hands this number back from userLogin, so each row drives one branch of the
    // panel's mapping from code to text.
    service->loginCode = code;
    const auto widget = makeServedWidget(service);

    // The host reaches the slot by name.
    QString returned;
    // The types named here must match the slot's signature, or the call by name returns false. A
    // direct connection runs the slot before invokeMethod() returns, which is what makes the
    // return value available.
    QVERIFY(QMetaObject::invokeMethod(widget.get(), "sysLogin", Qt::DirectConnection,
                                      Q_RETURN_ARG(QString, returned),
                                      Q_ARG(QString, QStringLiteral("operator")),
                                      Q_ARG(QString, QStringLiteral("Hq4-table-pw")),
                                      Q_ARG(int, 3), Q_ARG(int, 60)));
    QCOMPARE(returned, result);
    QCOMPARE(service->count("userLogin"), 1);

    // Success and failure alike leave exactly one line, and it carries the raw code: the row for 2
    // returns "0" but must log ", ret:2".
    const QByteArrayList lines = messages();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().startsWith(lineHead("operator", 60)), lines.front().constData());
    QVERIFY2(lines.front().endsWith(lineTail(code)), lines.front().constData());
}

void TestLogin::logLine()
{
    const QByteArray password = "Zq7!hunter-pass";
    // The group is passed to the login but must not be logged. A small number such as 3 could turn
    // up by chance in a time or a line number and give a false alarm.
    const int groupId = 48213;
    const auto service = boost::make_shared<CPermMngDouble>();
    service->loginCode = -1011;
    const auto widget = makeServedWidget(service);

    // The two readings enclose the call, so the logged time can be checked without a fixed clock.
    const QDateTime before = QDateTime::currentDateTime();
    const QString result =
        widget->sysLogin(QStringLiteral("operator"), QString::fromLatin1(password), groupId, 37);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(result, text("用户口令错误"));

    QCOMPARE(recorder->events.size(), std::size_t(1));
    const auto &event = recorder->events.front();
    QCOMPARE(event.getLogLevel(), log4cplus::INFO_LOG_LEVEL);
    QCOMPARE(QString::fromStdString(event.getLoggerName()), QStringLiteral("tqm"));
    const QString file = QString::fromStdString(event.getFile());
    // The front part of the path depends on where the build runs, so only the file name is
    // compared.
    QVERIFY2(file.endsWith(QStringLiteral("CBIWidget.cpp")), qPrintable(file));
    QVERIFY(event.getLine() > 0);
    const QString function = QString::fromStdString(event.getFunction());
    QVERIFY2(function.contains(QStringLiteral("sysLogin")), qPrintable(function));

    // The time is taken during the call; a second may tick over meanwhile.
    const QByteArray message = QByteArray::fromStdString(event.getMessage());
    const QByteArray head = lineHead("operator", 37);
    const QByteArray tail = lineTail(-1011);
    QVERIFY2(message.startsWith(head) && message.endsWith(tail), message.constData());
    // Cuts out what lies between head and tail. Here the head is 49 bytes and the tail ",
    // ret:-1011" is 11, so the time is the message without its first 49 and last 11 bytes. The
    // check above makes sure that both parts are there.
    const QString timeText = QString::fromLocal8Bit(
        message.mid(head.size(), message.size() - head.size() - tail.size()));
    const QDateTime logged = QDateTime::fromString(timeText, Qt::TextDate);
    QVERIFY2(logged.isValid(), qPrintable(timeText));
    // Formatting the parsed time again must give the same text, which rules out input that the
    // parser merely tolerated.
    QCOMPARE(logged.toString(Qt::TextDate), timeText);
    // A text ending in GMT would parse as UTC and fail here. A UTC time without that suffix would
    // parse as local time, but be eight hours off and fail the range check below.
    QCOMPARE(logged.timeSpec(), Qt::LocalTime);
    // The logged text has no milliseconds, so whole seconds are compared. With before at
    // 10:00:00.900, a line from the same second reads 10:00:00 and would otherwise seem too early.
    QVERIFY2(logged.toSecsSinceEpoch() >= before.toSecsSinceEpoch()
                 && logged.toSecsSinceEpoch() <= after.toSecsSinceEpoch(),
             qPrintable(timeText + QStringLiteral(" not within ") + before.toString(Qt::TextDate)
                        + QStringLiteral(" .. ") + after.toString(Qt::TextDate)));

    QVERIFY2(stationLog().contains(head), "the line is not in log/station.log");
    const QString passwordAt = whereLogged(password);
    QVERIFY2(passwordAt.isEmpty(), qPrintable(passwordAt));
    const QString groupAt = whereLogged(QByteArray::number(groupId));
    QVERIFY2(groupAt.isEmpty(), qPrintable(groupAt));
}

void TestLogin::silentLog_data()
{
    QTest::addColumn<bool>("infoEnabled");
    QTest::addColumn<bool>("loggingEnabled");

    // Two independent ways to silence the line, the logger's level and the switch in the settings
    // file. Each row uses one and leaves the other open, so neither can hide a failure of the
    // other.
    QTest::newRow("INFO disabled") << false << true;
    QTest::newRow("logging switched off") << true << false;
}

void TestLogin::silentLog()
{
    QFETCH(bool, infoEnabled);
    QFETCH(bool, loggingEnabled);

    const auto service = boost::make_shared<CPermMngDouble>();
    service->loginCode = -1011;
    const auto widget = makeServedWidget(service);
    if (!infoEnabled)
        logger.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    // Switched after the panel was built, so the setting has to act on a panel that is already
    // running.
    setLoggingEnabled(loggingEnabled);
    // Earlier rows have left lines in the file, so the test compares against this snapshot and not
    // against an empty file.
    const QByteArray fileBefore = stationLog();

    QCOMPARE(widget->sysLogin(QStringLiteral("operator"), QStringLiteral("Mv5-silent-pw"), 2, 15),
             text("用户口令错误"));
    // Silence concerns the log alone: the service must still be asked once, and the user still
    // gets the result text.
    QCOMPARE(service->count("userLogin"), 1);
    QCOMPARE(messages(), QByteArrayList());
    QCOMPARE(stationLog(), fileBefore);
}

void TestLogin::logFileEscapesControlCharacters_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray utf8 = "UTF-8";
    // The expected texts run from the field name to the next field, so a stray or lost character
    // in the name fails the match. Here the line break must appear as two characters, a backslash
    // and an n.
    QTest::newRow("forged line") << utf8 << QStringLiteral("eve\n2026-01-01 00:00:00.000 INFO  forged")
                                 << QByteArray("userName:eve\\n2026-01-01 00:00:00.000 INFO  forged, expireTime:2");
    // U+009B is the single-character form of ESC [, so the name would start with the terminal
    // sequence that clears the screen.
    QTest::newRow("C1 control sequence") << utf8 << (QChar(0x9b) + QStringLiteral("2Jeve"))
                                         << QByteArray("userName:\\u009b2Jeve, expireTime:2");
    // U+202E makes a viewer draw the following characters from right to left: "gpj.exe" after
    // "eve" would look like "eveexe.jpg".
    QTest::newRow("bidi override") << utf8 << (QStringLiteral("eve") + QChar(0x202e) + QStringLiteral("gpj.exe"))
                                   << QByteArray("userName:eve\\u202egpj.exe, expireTime:2");
    QTest::newRow("line separator") << utf8 << (QStringLiteral("eve") + QChar(0x2028) + QStringLiteral("x"))
                                    << QByteArray("userName:eve\\u2028x, expireTime:2");
    // Printable characters outside ASCII must stay readable, so escaping every byte above 0x7F
    // would be wrong.
    QTest::newRow("Chinese kept") << utf8 << QStringLiteral("张三")
                                  << QByteArray("userName:\xe5\xbc\xa0\xe4\xb8\x89, expireTime:2");
    // In a Latin-1 code page U+009B is the one byte 0x9B.
    QTest::newRow("C1 in a Latin-1 code page") << QByteArray("ISO-8859-1") << (QStringLiteral("M") + QChar(0xfc)
                                                                           + QChar(0x9b) + QStringLiteral("2J"))
                                               << QByteArray("userName:M\xfc\\u009b2J, expireTime:2");
}

void TestLogin::logFileEscapesControlCharacters()
{
    QFETCH(QByteArray, codec);
    QFETCH(QString, userName);
    QFETCH(QByteArray, logged);

    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
    const auto service = boost::make_shared<CPermMngDouble>();
    const auto widget = makeServedWidget(service);
    // Taken just before the login, so that mid() below leaves only the bytes this one call added.
    const QByteArray fileBefore = stationLog();

    widget->sysLogin(userName, QStringLiteral("Jr8-escape-pw"), 1, 2);

    // log4cplus gets the name as typed; the file's layout keeps it on one line
    // and sends no control character to whoever reads the log.
    QCOMPARE(messages().size(), 1);
    QVERIFY(messages().front().startsWith(lineHead(userName.toLocal8Bit(), 2)));
    const QByteArray added = stationLog().mid(fileBefore.size());
    // One line break in total, together with the check that it comes last, proves that the name
    // did not split the entry.
    QCOMPARE(added.count('\n'), 1);
    QVERIFY2(added.endsWith('\n'), added.constData());
    QVERIFY2(added.contains(logged), added.constData());
}

void TestLogin::longNameIsCut_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QByteArray>("logged");

    const QString name256(256, QLatin1Char('n'));
    // The limit counts bytes, and 256 still fits whole. One byte more gives the first 256 bytes
    // followed by "...(257 bytes)", where the number is the length of the uncut name.
    QTest::newRow("256 bytes whole") << name256 << name256.toLatin1();
    QTest::newRow("257 bytes") << (name256 + QLatin1Char('x')) << (name256.toLatin1() + "...(257 bytes)");
    QTest::newRow("1 MiB") << QString(1 << 20, QLatin1Char('m'))
                           << (QByteArray(256, 'm') + "...(1048576 bytes)");
    // 85 three-byte characters fill 255 bytes; the 86th would cross the cut.
    const QString chinese(100, QChar(0x5f20));
    QTest::newRow("no character split") << chinese
                                        << (chinese.left(85).toUtf8() + "...(300 bytes)");
}

// A long name is logged cut, with its full length, so that long names cannot
// flood the log; the service still gets the whole name.
void TestLogin::longNameIsCut()
{
    QFETCH(QString, userName);
    QFETCH(QByteArray, logged);

    const auto service = boost::make_shared<CPermMngDouble>();
    service->loginCode = -1006;
    const auto widget = makeServedWidget(service);

    QCOMPARE(widget->sysLogin(userName, QStringLiteral("Lc4-long-pw"), 1, 5), text("输入名称不存在"));
    // The last call is the login, and its first argument is the user name, here still uncut.
    QCOMPARE(argsOf(service->calls.back()).front(), userName.toUtf8());
    const QByteArrayList lines = messages();
    QCOMPARE(lines.size(), 1);
    // The head goes on with ", expireTime:5" right after the cut name, so a name cut too late
    // fails as well. On failure only the first 400 bytes are printed, because a message in the 1
    // MiB row could be huge.
    QVERIFY2(lines.front().startsWith(lineHead(logged, 5)), lines.front().left(400).constData());
    QVERIFY2(lines.front().endsWith(lineTail(-1006)), lines.front().right(100).constData());
}

void TestLogin::noService_data()
{
    QTest::addColumn<bool>("editMode");

    // There are two ways to have no service: an edit-mode panel does not ask for one, and a
    // run-mode panel asks and gets nothing. Callers must see the same results in both cases.
    QTest::newRow("edit mode") << true;
    QTest::newRow("run mode without service") << false;
}

void TestLogin::noService()
{
    QFETCH(bool, editMode);

    const QByteArray password = "Ns6-no-service-pw";
    // Offered to an edit-mode panel, which must never take it.
    const auto bystander = boost::make_shared<CPermMngDouble>();
    if (editMode)
        CPermMngDouble::nextInstance = bystander;
    CBIWidget widget(editMode, nullptr);
    CPermMngDouble::nextInstance.reset();
    // Counts the requests made by the constructor: none in edit mode, exactly one in run mode.
    QCOMPARE(CPermMngDouble::instanceRequests.size(), std::size_t(editMode ? 0 : 1));

    QCOMPARE(widget.checkUserValid(QStringLiteral("operator"), QString::fromLatin1(password)),
             -10000);
    // Checked before the login below, because a password check must not write a line while a login
    // without a service must.
    QCOMPARE(messages(), QByteArrayList());

    QCOMPARE(widget.sysLogin(QStringLiteral("operator"), QString::fromLatin1(password), 5, 10),
             text("内存出错"));
    QVERIFY(bystander->calls.empty());

    const QByteArrayList lines = messages();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().startsWith(lineHead("operator", 10)), lines.front().constData());
    // The line shows -10000 while the user sees the out-of-memory text, so log and result have to
    // be matched through the code.
    QVERIFY2(lines.front().endsWith(lineTail(-10000)), lines.front().constData());
    const QString passwordAt = whereLogged(password);
    QVERIFY2(passwordAt.isEmpty(), qPrintable(passwordAt));
}

// User names and passwords as typed, and the bytes the service must get: the
// local 8-bit form in the given code page, ending at the first NUL.
void TestLogin::credentialRows()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("nameBytes");
    QTest::addColumn<QByteArray>("passwordBytes");
    QTest::addColumn<QByteArray>("codec");

    const QByteArray utf8 = "UTF-8";
    QTest::newRow("plain") << QStringLiteral("operator") << QStringLiteral("Tr0ub4dor&3")
                           << QByteArray("operator") << QByteArray("Tr0ub4dor&3") << utf8;
    // An empty name is passed on to the service as it is; the panel does not refuse it.
    QTest::newRow("empty user name") << QString() << QStringLiteral("Kx9-empty-user")
                                     << QByteArray() << QByteArray("Kx9-empty-user") << utf8;
    QTest::newRow("non-ASCII") << text("张三") << text("口令Qx7")
                               << QByteArray("\xe5\xbc\xa0\xe4\xb8\x89")
                               << QByteArray("\xe5\x8f\xa3\xe4\xbb\xa4" "Qx7") << utf8;
    // The explicit length of 5 carries the NUL and "cd" into the QString; without it fromUtf8()
    // would stop at "ab". The service is expected to get just "ab".
    QTest::newRow("NUL in user name") << QString::fromUtf8("ab\0cd", 5)
                                      << QStringLiteral("Vb3-nul-name") << QByteArray("ab")
                                      << QByteArray("Vb3-nul-name") << utf8;
    QTest::newRow("NUL in password") << QStringLiteral("operator")
                                     << QString::fromUtf8("Pw9#\0tail", 9)
                                     << QByteArray("operator") << QByteArray("Pw9#") << utf8;
    // Percent signs must arrive unchanged, both at the service and in the log line; used as a
    // format string, the name would be altered.
    QTest::newRow("format characters") << QStringLiteral("100%s%d") << QStringLiteral("Fm2%n%s")
                                       << QByteArray("100%s%d") << QByteArray("Fm2%n%s") << utf8;
    // A single-byte code page tells the local form apart from UTF-8.
    QTest::newRow("Latin-1 code page") << text("Müller") << text("Grüß-Lp5")
                                       << QByteArray("M\xfcller") << QByteArray("Gr\xfc\xdf-Lp5")
                                       << QByteArray("ISO-8859-1");
}

void TestLogin::loginArguments_data()
{
    credentialRows();
}

void TestLogin::loginArguments()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QByteArray, nameBytes);
    QFETCH(QByteArray, passwordBytes);
    QFETCH(QByteArray, codec);

    // An unknown codec name gives a null pointer, and setting that would quietly bring back the
    // system's own codec. The row would then test the wrong code page.
    QVERIFY(QTextCodec::codecForName(codec));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
    const auto service = boost::make_shared<CPermMngDouble>();
    const auto widget = makeServedWidget(service);

    QCOMPARE(widget->sysLogin(userName, password, 6150, 45), QStringLiteral("0"));

    // "init" comes from building the panel; the login itself must add a single call.
    QCOMPARE(opsOf(*service), (QByteArrayList{"init", "userLogin"}));
    // Name, password, group and expire time, followed by an empty string and "false", which the
    // caller of sysLogin() has no say in. The double records the arguments as text, hence the
    // quoted numbers.
    QCOMPARE(argsOf(service->calls.back()),
             (QByteArrayList{nameBytes, passwordBytes, "6150", "45", "", "false"}));

    const QByteArrayList lines = messages();
    QCOMPARE(lines.size(), 1);
    // The log line uses the same bytes as the service call, so the name with a NUL is logged as
    // "ab", and the empty name leaves nothing between "userName:" and the comma.
    QVERIFY2(lines.front().startsWith(lineHead(nameBytes, 45)), lines.front().constData());
    QVERIFY2(lines.front().endsWith(lineTail(0)), lines.front().constData());
    // Searches for the password in the encoded form the service received, since a leak would show
    // those bytes and not the UTF-16 text.
    const QString passwordAt = whereLogged(passwordBytes);
    QVERIFY2(passwordAt.isEmpty(), qPrintable(passwordAt));
}

void TestLogin::checkArguments_data()
{
    credentialRows();
}

void TestLogin::checkArguments()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QByteArray, nameBytes);
    QFETCH(QByteArray, passwordBytes);
    QFETCH(QByteArray, codec);

    QVERIFY(QTextCodec::codecForName(codec));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
    const auto service = boost::make_shared<CPermMngDouble>();
    const auto widget = makeServedWidget(service);

    QCOMPARE(widget->checkUserValid(userName, password), 0);

    // A password check must not turn into a login: after "init" only checkUserPwd may follow, and
    // the log stays empty.
    QCOMPARE(opsOf(*service), (QByteArrayList{"init", "checkUserPwd"}));
    QCOMPARE(argsOf(service->calls.back()), (QByteArrayList{nameBytes, passwordBytes}));
    QCOMPARE(messages(), QByteArrayList());
}

void TestLogin::checkCodes_data()
{
    QTest::addColumn<int>("code");

    // checkUserValid() hands the service's code through unchanged, unlike sysLogin(), which maps
    // codes to texts. So 2 must stay 2 here, and even -10000 and the ends of the int range come
    // back as they are.
    const int codes[] = {0, 2, 7, -1, -1011, -99999, -10000, std::numeric_limits<int>::min(),
                         std::numeric_limits<int>::max()};
    for (const int code : codes)
        QTest::newRow(QByteArray::number(code).constData()) << code;
}

void TestLogin::checkCodes()
{
    QFETCH(int, code);

    const auto service = boost::make_shared<CPermMngDouble>();
    service->checkCode = code;
    const auto widget = makeServedWidget(service);

    // Differs from code for any int, for example -1 for 0, so a slot that never set the return
    // value cannot pass.
    int returned = ~code;
    QVERIFY(QMetaObject::invokeMethod(widget.get(), "checkUserValid", Qt::DirectConnection,
                                      Q_RETURN_ARG(int, returned),
                                      Q_ARG(QString, QStringLiteral("operator")),
                                      Q_ARG(QString, QStringLiteral("Ck4-code-pw"))));
    QCOMPARE(returned, code);
    QCOMPARE(service->count("checkUserPwd"), 1);
    QCOMPARE(messages(), QByteArrayList());
}

void TestLogin::translationContext_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<bool>("withService");
    QTest::addColumn<int>("code");
    // Empty for the plain success text, which is never translated.
    QTest::addColumn<QString>("sourceText");

    QTest::newRow("own context, -1011") << kLoginContext << true << -1011 << text("用户口令错误");
    QTest::newRow("own context, -1") << kLoginContext << true << -1
                                     << text("未知错误,系统可能未正常启动");
    QTest::newRow("own context, other code") << kLoginContext << true << -1008 << text("未知错误");
    QTest::newRow("own context, no service") << kLoginContext << false << 0 << text("内存出错");
    QTest::newRow("own context, 0") << kLoginContext << true << 0 << QString();
    QTest::newRow("own context, 2") << kLoginContext << true << 2 << QString();
    // The translator now answers for another context, so the text must come back unmarked. A
    // lookup made in the plugin's or the base class's context would return it marked.
    QTest::newRow("plugin's context") << QByteArray("CBIPluginWidget") << true << -1011
                                      << text("用户口令错误");
    QTest::newRow("base class context") << QByteArray("QWidget") << true << -1011
                                        << text("用户口令错误");
}

void TestLogin::translationContext()
{
    QFETCH(QByteArray, context);
    QFETCH(bool, withService);
    QFETCH(int, code);
    QFETCH(QString, sourceText);

    const auto service = boost::make_shared<CPermMngDouble>();
    service->loginCode = code;
    // The row without a service uses an edit-mode panel, so its code column has no effect.
    const auto widget = withService ? makeServedWidget(service)
                                    : std::unique_ptr<CBIWidget>(new CBIWidget(true, nullptr));

    CMarkerTranslator translator(context);
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Removes the translator also when a failed check leaves the function early. Declared after
    // the translator, the guard runs before the translator is destroyed.
    const auto uninstall = qScopeGuard([&translator] {
        QCoreApplication::removeTranslator(&translator);
    });
    // Installing a translator can itself trigger lookups; only those made by sysLogin() are to be
    // counted.
    translator.requests.clear();

    const QString result =
        widget->sysLogin(QStringLiteral("operator"), QStringLiteral("Tc1-translate-pw"), 1, 5);

    QVector<CMarkerTranslator::Request> asked;
    // The translator records requests from any context, so the panel's own are picked out first.
    for (const CMarkerTranslator::Request &request : qAsConst(translator.requests)) {
        if (request.context == kLoginContext)
            asked.append(request);
    }
    // The success text is a fixed value for the caller to compare with, so it must not even be
    // looked up.
    if (sourceText.isEmpty()) {
        QCOMPARE(result, QStringLiteral("0"));
        QCOMPARE(asked.size(), 0);
        return;
    }
    const bool own = context == kLoginContext;
    QCOMPARE(result, own ? CMarkerTranslator::marked(sourceText) : sourceText);
    // Holds for foreign contexts too, because the translator records a request before it declines
    // it.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(QString::fromUtf8(asked.front().sourceText), sourceText);
    // A disambiguation or a count would select a different entry in a translation file, so the
    // lookup must be the plain one, with n at -1.
    QVERIFY(!asked.front().hasDisambiguation);
    QCOMPARE(asked.front().n, -1);
}

void TestLogin::identificationKeepsRunning_data()
{
    QTest::addColumn<bool>("login");

    QTest::newRow("login") << true;
    QTest::newRow("password check") << false;
}

void TestLogin::identificationKeepsRunning()
{
    QFETCH(bool, login);

    const auto service = boost::make_shared<CPermMngDouble>();
    CPermMngDouble::BioResult ended;
    // A finished identification waits in the double before the panel is built, and the first poll
    // will fetch it.
    ended.code = 1;
    ended.strErr = "no face";
    service->bioResults.push_back(ended);
    const auto widget = makeServedWidget(service);
    QSignalSpy results(widget.get(), &CBIWidget::BIdentifyResult);

    bool started = false;
    QVERIFY(QMetaObject::invokeMethod(widget.get(), "slotBIdentify", Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, started)));
    QVERIFY(started);
    // The login or check falls between the start of the identification and the poll, the moment at
    // which it could disturb the running one.
    if (login)
        QCOMPARE(widget->sysLogin(QStringLiteral("operator"), QStringLiteral("Ik2-ident-pw"), 1, 5),
                 QStringLiteral("0"));
    else
        QCOMPARE(widget->checkUserValid(QStringLiteral("operator"), QStringLiteral("Ik2-ident-pw")),
                 0);

    // The next poll still asks for the result and delivers it.
    QVERIFY(QMetaObject::invokeMethod(widget.get(), "slotRecvBioResult", Qt::DirectConnection));
    const QByteArray loginOp = login ? "userLogin" : "checkUserPwd";
    // The exact list also rules out a second start, a stop or another init caused by the login in
    // between.
    QCOMPARE(opsOf(*service),
             (QByteArrayList{"init", "startBIdentify", loginOp, "getBIdentifyResult"}));
    QCOMPARE(results.count(), 1);
    // The signal's first argument is the code queued above, so the result delivered is that of the
    // identification and not of the login.
    QCOMPARE(results.front().at(0).toInt(), 1);
}

// Builds the application object that widgets need before they can be constructed. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
