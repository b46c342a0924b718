// permctl end to end: the real program on the same settings and stores as the
// service, checked through the service.
#include "CPermMngService.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

#include <memory>

#if defined(Q_OS_UNIX)
#  include "CPseudoTerminal.h"

#  include <signal.h>
#endif

using tqm_service::CPermMngService;

namespace {

struct SRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

const char *const kVerbs[] = {"init", "add-user", "passwd", "remove-user", "disable", "enable", "display-name",
                              "lock", "unlock", "valid-until", "stations", "users", "add-group",
                              "group-permissions", "remove-group", "groups", "join", "leave", "audit", "terminal"};

} // namespace

class TestPermCtl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endToEnd_data();
    void endToEnd();
    void help_data();
    void help();
    void errors_data();
    void errors();
    void terminalPrompt_data();
    void terminalPrompt();
    void auditEscapes_data();
    void auditEscapes();

private:
    SRun permctl(const QStringList &args, const QByteArray &input = QByteArray());

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_errorsProfile;
};

void TestPermCtl::initTestCase()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

SRun TestPermCtl::permctl(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.start(QStringLiteral(PERMCTL), args);
    SRun r;
    if (!p.waitForStarted())
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

#define PERMCTL_OK(...)                                                              \
    do {                                                                             \
        const SRun run_ = permctl(__VA_ARGS__);                                      \
        QVERIFY2(run_.exitCode == 0, qPrintable(run_.err));                          \
    } while (false)

void TestPermCtl::endToEnd_data()
{
    CServiceHome::backendRows();
}

void TestPermCtl::endToEnd()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    const QStringList p = {QStringLiteral("--profile"), profile};
    CPermMngService service(profile);

    SRun r = permctl(p + QStringList{QStringLiteral("init")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QLatin1String("schema version 2")), qPrintable(r.out));

    PERMCTL_OK(p + QStringList{QStringLiteral("add-user"), QStringLiteral("alice"), QStringLiteral("--display"),
                               QStringLiteral("Alice A"), QStringLiteral("--password-stdin")},
               "first-pw\n");
    PERMCTL_OK(p + QStringList{QStringLiteral("add-group"), QStringLiteral("10"), QStringLiteral("ops"),
                               QStringLiteral("--permissions"), QStringLiteral("login,report")});
    PERMCTL_OK({QStringLiteral("add-group"), QStringLiteral("20"), QStringLiteral("view"), QStringLiteral("--profile"),
                profile});
    PERMCTL_OK(p + QStringList{QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("20")});
    PERMCTL_OK(p + QStringList{QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("10")});
    r = permctl(p + QStringList{QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("10")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QLatin1String("already")));

    r = permctl(p + QStringList{QStringLiteral("users")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QLatin1String("alice\tAlice A\tactive\t0\t-\tany\t10:ops,20:view\n")), qPrintable(r.out));
    r = permctl(p + QStringList{QStringLiteral("groups")});
    QVERIFY2(r.out.contains(QLatin1String("10\tops\tlogin,report\n20\tview\t\n")), qPrintable(r.out));

    QCOMPARE(service.userLogin("alice", "first-pw", 10, 0, "", false), 0);
    QCOMPARE(service.userLogin("Alice A", "first-pw", 20, 0, "", true), 1);

    PERMCTL_OK(p + QStringList{QStringLiteral("passwd"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
               "second-pw\r\n");
    QCOMPARE(service.checkUserPwd("alice", "first-pw"), -1011);
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    PERMCTL_OK(p + QStringList{QStringLiteral("lock"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1013);
    QVERIFY(permctl(p + QStringList{QStringLiteral("users")}).out.contains(QLatin1String("\tlocked\t")));
    PERMCTL_OK(p + QStringList{QStringLiteral("unlock"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);
    PERMCTL_OK(p + QStringList{QStringLiteral("lock"), QStringLiteral("alice"), QStringLiteral("--minutes"),
                               QStringLiteral("5")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1013);
    PERMCTL_OK(p + QStringList{QStringLiteral("unlock"), QStringLiteral("alice")});

    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"), QStringLiteral("2000-01-01")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1012);
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"),
                               QStringLiteral("2999-12-31T23:59")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"), QStringLiteral("never")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("elsewhere")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1010);
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("elsewhere"),
                               QLatin1String(CServiceHome::kStation)});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);
    QVERIFY(permctl(p + QStringList{QStringLiteral("users")})
                .out.contains(QStringLiteral("\telsewhere,%1\t").arg(QLatin1String(CServiceHome::kStation))));
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("elsewhere")});
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("any")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    PERMCTL_OK(p + QStringList{QStringLiteral("disable"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1012);
    PERMCTL_OK(p + QStringList{QStringLiteral("enable"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    PERMCTL_OK(p + QStringList{QStringLiteral("group-permissions"), QStringLiteral("20"), QStringLiteral("login")});
    QCOMPARE(service.userLogin("alice", "second-pw", 20, 0, "", true), 0);
    PERMCTL_OK(p + QStringList{QStringLiteral("group-permissions"), QStringLiteral("20")});
    QCOMPARE(service.userLogin("alice", "second-pw", 20, 0, "", true), 1);
    PERMCTL_OK(p + QStringList{QStringLiteral("leave"), QStringLiteral("alice"), QStringLiteral("20")});
    QCOMPARE(service.userLogin("alice", "second-pw", 20, 0, "", true), -1014);
    PERMCTL_OK(p + QStringList{QStringLiteral("remove-group"), QStringLiteral("20")});
    QVERIFY(!permctl(p + QStringList{QStringLiteral("groups")}).out.contains(QLatin1String("view")));

    PERMCTL_OK(p + QStringList{QStringLiteral("display-name"), QStringLiteral("alice"), QStringLiteral("Boss")});
    QCOMPARE(service.checkUserPwd("Boss", "second-pw"), 0);

    r = permctl(p + QStringList{QStringLiteral("audit"), QStringLiteral("--limit"), QStringLiteral("1000")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("\t%1\talice\tcheck\t-1011\t\n").arg(QLatin1String(CServiceHome::kStation))),
             qPrintable(r.out));
    QVERIFY(r.out.contains(QLatin1String("\tBoss\tcheck\t0\t")));
    QVERIFY(r.out.contains(QLatin1String("\talice\tlogin\t0\t")));
    QVERIFY(!r.out.contains(QLatin1String("-pw")));
    r = permctl(p + QStringList{QStringLiteral("audit"), QStringLiteral("--limit"), QStringLiteral("1")});
    QCOMPARE(r.out.count(QLatin1Char('\n')), 2);

    PERMCTL_OK(p + QStringList{QStringLiteral("remove-user"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1006);
    r = permctl(p + QStringList{QStringLiteral("remove-user"), QStringLiteral("alice")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QLatin1String("no user 'alice'")));
}

void TestPermCtl::help_data()
{
    QTest::addColumn<QString>("verb");
    for (const char *verb : kVerbs)
        QTest::newRow(verb) << QString::fromLatin1(verb);
}

void TestPermCtl::help()
{
    QFETCH(QString, verb);
    const SRun r = permctl({verb, QStringLiteral("--help")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("[options] %1").arg(verb)), qPrintable(r.out));
    QVERIFY(r.out.contains(QLatin1String("--profile")));
    QVERIFY(permctl({QStringLiteral("--help")}).out.contains(QStringLiteral("  %1 ").arg(verb)));
}

void TestPermCtl::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const auto row = [](const char *tag) { return &QTest::newRow(tag); };
    *row("no verb") << QStringList() << QByteArray() << 2 << QStringLiteral("Verbs:");
    *row("unknown verb") << QStringList{"frobnicate"} << QByteArray() << 2 << QStringLiteral("unknown verb 'frobnicate'");
    *row("missing argument") << QStringList{"add-user"} << QByteArray() << 2 << QStringLiteral("usage: permctl add-user LOGIN");
    *row("extra argument") << QStringList{"unlock", "a", "b"} << QByteArray() << 2 << QStringLiteral("usage: permctl unlock");
    *row("password on the command line") << QStringList{"add-user", "bob", "--password", "pw"} << QByteArray() << 2
                                         << QStringLiteral("Unknown option 'password'");
    *row("no terminal for the prompt") << QStringList{"add-user", "bob"} << QByteArray("pw\n") << 1
                                       << QStringLiteral("use --password-stdin");
    *row("no password on stdin") << QStringList{"add-user", "bob", "--password-stdin"} << QByteArray() << 1
                                 << QStringLiteral("no password on standard input");
    *row("empty password") << QStringList{"add-user", "bob", "--password-stdin"} << QByteArray("\n") << 1
                           << QStringLiteral("the password is empty");
    *row("name too long") << QStringList{"add-user", QString(257, QLatin1Char('n')), "--no-password"} << QByteArray()
                          << 2 << QStringLiteral("at most 256 bytes");
    *row("user exists") << QStringList{"add-user", "alice", "--no-password"} << QByteArray() << 1
                        << QStringLiteral("user 'alice' exists already");
    *row("unknown user") << QStringList{"passwd", "nobody", "--password-stdin"} << QByteArray("pw\n") << 1
                         << QStringLiteral("no user 'nobody'");
    *row("unknown group") << QStringList{"join", "alice", "77"} << QByteArray() << 1 << QStringLiteral("no group 77");
    *row("bad group id") << QStringList{"add-group", "x", "name"} << QByteArray() << 2 << QStringLiteral("positive number");
    *row("bad date") << QStringList{"valid-until", "alice", "soon"} << QByteArray() << 2 << QStringLiteral("'soon'");
    *row("bad minutes") << QStringList{"lock", "alice", "--minutes", "-3"} << QByteArray() << 2 << QStringLiteral("--minutes");
    *row("any with stations") << QStringList{"stations", "alice", "any", "s1"} << QByteArray() << 2 << QStringLiteral("'any'");
    *row("unknown profile") << QStringList{"users", "--profile", "nope"} << QByteArray() << 1 << QStringLiteral("no service profile 'nope'");
    *row("store cannot be opened") << QStringList{"users", "--profile", "@blocked"} << QByteArray() << 1
                                   << QStringLiteral("store of profile");
}

void TestPermCtl::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    if (m_errorsProfile.isEmpty()) {
        m_errorsProfile = m_home->addProfile(QStringLiteral("sqlite"));
        PERMCTL_OK({QStringLiteral("--profile"), m_errorsProfile, QStringLiteral("add-user"), QStringLiteral("alice"),
                    QStringLiteral("--no-password")});
        const QString blocked = m_home->addProfile(
            QStringLiteral("sqlite"), {{QStringLiteral("sqlite_file"), QStringLiteral("file/perm.db")}});
        QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/data")));
        QFile f(m_home->path() + QStringLiteral("/data/file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        m_home->setSetting(QStringLiteral("errors/blocked"), blocked);
    }
    const QString blocked = QSettings(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat)
                                .value(QStringLiteral("errors/blocked"))
                                .toString();
    args.replaceInStrings(QStringLiteral("@blocked"), blocked);
    if (!args.contains(QLatin1String("--profile")) && !args.isEmpty())
        args << QStringLiteral("--profile") << m_errorsProfile;

    const SRun r = permctl(args, input);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // A refused add-user leaves no user behind.
    const SRun users = permctl({QStringLiteral("users"), QStringLiteral("--profile"), m_errorsProfile});
    QCOMPARE(users.exitCode, 0);
    QVERIFY2(users.out.contains(QLatin1String("alice\t")), qPrintable(users.out));
    QVERIFY(!users.out.contains(QLatin1String("\nbob\t")));
}

void TestPermCtl::terminalPrompt_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("same twice") << QByteArray("tty-secret-1\n") << QByteArray("tty-secret-1\n") << 0 << 0;
    QTest::newRow("differing") << QByteArray("tty-secret-1\n") << QByteArray("tty-secret-2\n") << 0 << 1;
    // Both lines typed at the first prompt: the second waits in the
    // terminal's queue for the second prompt.
    QTest::newRow("typed ahead") << QByteArray("tty-secret-1\ntty-secret-1\n") << QByteArray() << 0 << 0;
#if defined(Q_OS_UNIX)
    // Ctrl+C typed on the terminal.
    QTest::newRow("Ctrl+C") << QByteArray("tty-sec\x03") << QByteArray() << SIGINT << -1;
    // Sent from outside, with nothing typed: typed text could reach the
    // terminal after the signal had put echo back.
    QTest::newRow("SIGTERM") << QByteArray() << QByteArray() << SIGTERM << -1;
    QTest::newRow("SIGHUP") << QByteArray() << QByteArray() << SIGHUP << -1;
#endif
}

// The prompt on a pseudo-terminal: echo is off before the prompt shows, no
// password shows on the terminal, input typed ahead is read, and a signal
// that ends permctl leaves the terminal's echo on.
void TestPermCtl::terminalPrompt()
{
#if !defined(Q_OS_UNIX)
    QSKIP("the pseudo-terminal is POSIX only");
#else
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"));
    PERMCTL_OK({QStringLiteral("--profile"), profile, QStringLiteral("add-user"), QStringLiteral("alice"),
                QStringLiteral("--no-password")});

    CPseudoTerminal tty;
    QVERIFY(tty.start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), profile, QStringLiteral("passwd"),
                                                QStringLiteral("alice")},
                      m_home->processEnvironment()));
    QVERIFY(tty.echoOn());
    QVERIFY2(tty.waitFor("Password: ", 1, 30000), tty.transcript().constData());
    QVERIFY(!tty.echoOn());
    QVERIFY(tty.type(first));
    if (signal && signal != SIGINT) {
        tty.sendSignal(signal);
    } else if (!second.isEmpty()) {
        QVERIFY2(tty.waitFor("Password again: ", 1, 30000), tty.transcript().constData());
        QVERIFY(!tty.echoOn());
        QVERIFY(tty.type(second));
    }
    QVERIFY2(tty.waitForExit(30000), tty.transcript().constData());

    QVERIFY(tty.echoOn());
    QVERIFY2(!tty.transcript().contains("tty-sec"), tty.transcript().constData());
    if (signal) {
        QCOMPARE(tty.termSignal(), signal);
    } else {
        QVERIFY(tty.exitedNormally());
        QCOMPARE(tty.exitCode(), exitCode);
    }
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", "tty-secret-1"), exitCode == 0 ? 0 : -1011);
    if (exitCode == 1)
        QVERIFY(tty.transcript().contains("the passwords differ"));
#endif
}

void TestPermCtl::auditEscapes_data()
{
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<QString>("shown");
    // U+009B starts a control sequence on many terminals; U+202E turns the
    // text after it around.
    QTest::newRow("C1 and bidi override") << QByteArray("\xc2\x9b" "2J\xe2\x80\xae" "eve")
                                          << QStringLiteral("\\u009b2J\\u202eeve");
    QTest::newRow("isolate and separator") << QByteArray("a\xe2\x81\xa6" "b\xe2\x80\xa8" "c")
                                           << QStringLiteral("a\\u2066b\\u2028c");
    QTest::newRow("escape and line end") << QByteArray("\x1b]0;x\x07\nforged")
                                         << QStringLiteral("\\x1b]0;x\\x07\\nforged");
}

// The audit trail keeps a name as entered; permctl shows it escaped, so a
// name sends the administrator's terminal no control sequence.
void TestPermCtl::auditEscapes()
{
    QFETCH(QByteArray, userName);
    QFETCH(QString, shown);
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"));
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd(userName.toStdString(), "au-pw"), -1006);

    const SRun r = permctl({QStringLiteral("--profile"), profile, QStringLiteral("audit")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("\t%1\tcheck\t-1006\t").arg(shown)), qPrintable(r.out));
    QCOMPARE(r.out.count(QLatin1Char('\n')), 2);
    for (const QChar c : r.out)
        QVERIFY2(c == QLatin1Char('\n') || c == QLatin1Char('\t') || (c.unicode() >= 0x20 && c.unicode() < 0x7f),
                 qPrintable(r.out));
}

QTEST_GUILESS_MAIN(TestPermCtl)
#include "tst_permctl.moc"
