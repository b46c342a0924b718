// permctl end to end: the real program on the same settings and stores as the
// service, checked through the service.
#include "CFaceFallback.h"
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CSchemaMigrations.h"
#include "CServiceHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

#include <functional>
#include <memory>

#if defined(Q_OS_UNIX)
#  include "CPseudoTerminal.h"

#  include <signal.h>
#endif

using tqm_service::CFaceFallback;
using tqm_service::CPermMngService;
using tqm_service::CPermStore;
using tqm_service::CSchemaMigrations;

namespace {

// Holds what one permctl run gave, as the permctl() helper fills it. exitCode stays -1 when the
// program did not start or did not end in time, and err then holds the helper's own words instead
// of the program's. A program that crashed gives -2, so neither case can pass for an exit code of
// 0, 1 or 2.
struct SRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Each name here becomes one row of help(), which wants the verb both in its own help text and in
// the general list. A verb added to permctl is checked there only once it is named here too.
// "face" takes part only in builds that define PERMCTL_FACE_VERBS.
const char *const kVerbs[] = {"init",  "info",  "add-user", "passwd", "remove-user", "disable", "enable",
                              "display-name", "lock", "unlock", "valid-until", "stations", "users", "show",
                              "add-group", "group-permissions", "remove-group", "groups", "join", "leave",
                              "audit", "terminal", "lift-fallback", "sessions", "logout", "import",
#ifdef PERMCTL_FACE_VERBS
                              "face",
#endif
};

// Ten characters long, so it passes the default minimum of 8 that the policy rows expect.
// prepared() sets it through permctl, which applies that policy: a shorter value would make every
// prepared store come out empty.
const char kAlicePassword[] = "alice-pw-1";

// One row of a data function for each store, tagged "sqlite: tag" and
// "postgres: tag", with the backend in the first column.
QTestData &backendRow(const char *backend, const char *tag)
{
    // Returns the row itself, so that the caller streams the remaining columns after the backend.
    // A data function that uses this must therefore add "backend" as its first column. The tag's
    // temporary text lasts only to the end of this statement, which is enough, since newRow copies
    // it.
    return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(backend), QLatin1String(tag))))
        << QString::fromLatin1(backend);
}

const char *const kBackends[] = {"sqlite", "postgres"};

// A local time as permctl writes it in text: with its offset from UTC.
QString localText(const QDateTime &time)
{
    // Qt writes an offset in ISO text only for a time that carries one; a plain local time prints
    // without it. Converting to the time's own offset keeps the clock reading and adds the suffix:
    // under the zone set in initTestCase a January midnight ends in T00:00:00+01:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// The operating-system user these tests run as, as the system names it.
QString osUser()
{
    // Asks the system's own program rather than an environment variable, so the answer does not
    // rest on what the test was started with. An empty result means that the name could not be
    // found out, and adminAudit then asks only that some name was recorded.
    QProcess whoami;
    whoami.start(QStringLiteral("whoami"), QStringList());
    if (!whoami.waitForFinished(10000))
        return QString();
    const QString name = QString::fromLocal8Bit(whoami.readAllStandardOutput()).trimmed();
    // Windows answers DOMAIN\name, and only the part after the last backslash is wanted. Without a
    // backslash lastIndexOf gives -1, so mid(0) keeps the whole name.
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

// A date given as "@today", "@tomorrow" or "@yesterday" in a row, as of day.
QStringList dated(QStringList args, const QDate &day)
{
    // Rows hold words instead of dates because a data function runs before its test, and midnight
    // may fall between the two. The caller passes the day it has read itself: with 31 May,
    // "@tomorrow" becomes 1 June in ISO form. Words without the @, such as "today", are left
    // alone, since permctl has to understand those itself.
    const std::pair<const char *, int> words[] = {{"@today", 0}, {"@tomorrow", 1}, {"@yesterday", -1}};
    for (QString &arg : args)
        for (const auto &word : words)
            if (arg == QLatin1String(word.first))
                arg = day.addDays(word.second).toString(Qt::ISODate);
    return args;
}

} // namespace

// The time permctl should make of a row's words, from the local time it read
// its clock at; none: no limit.
using ExpectedTime = std::function<QDateTime(const QDateTime &now)>;
// Lets addColumn and QFETCH carry the function as a test column. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace and ahead of the first data
// function that uses the type.
Q_DECLARE_METATYPE(ExpectedTime)

class TestPermCtl : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this first and then the other slots in the order they are declared, each once
    // for every row its _data slot makes. If this one fails, the tests do not run, so they may
    // take m_home for granted.
    void initTestCase();
    void endToEnd_data();
    void endToEnd();
    void help_data();
    void help();
    void errors_data();
    void errors();
    void terminalPrompt_data();
    void terminalPrompt();
    void version();
    void json_data();
    void json();
    void destructive_data();
    void destructive();
    void policy_data();
    void policy();
    void adminAudit_data();
    void adminAudit();
    void auditFilters_data();
    void auditFilters();
    void idempotent_data();
    void idempotent();
    void wording_data();
    void wording();
    void validUntil_data();
    void validUntil();
    void liftFallback_data();
    void liftFallback();
    void confirmOnTerminal_data();
    void confirmOnTerminal();
    void auditEscapes_data();
    void auditEscapes();
    void reasons_data();
    void reasons();
    void relativeDates_data();
    void relativeDates();
    void passwdLocked_data();
    void passwdLocked();
    void unseenStation_data();
    void unseenStation();
    void expiring_data();
    void expiring();
    void groupsByName_data();
    void groupsByName();
    void sessions_data();
    void sessions();
    void importRoundTrip_data();
    void importRoundTrip();
    void importRejects_data();
    void importRejects();
    void importPartial_data();
    void importPartial();

private:
    // Blocks until permctl has ended or its time is up. It adds no profile of its own: the caller
    // puts --profile into args. The input is written as it stands, so a password needs its own
    // line end.
    SRun permctl(const QStringList &args, const QByteArray &input = QByteArray());
    // A store where alice (password kAlicePassword) is in group 10 "ops",
    // which has the login permission; empty when none could be made.
    QString prepared(const QString &backend, const QVariantMap &extra = QVariantMap());
    // The audit trail of profile as permctl audit --json gives it.
    QJsonArray auditRows(const QString &profile, const QStringList &filters = QStringList());

    // Declared ahead of m_home, which is built on it: members are destroyed in reverse order, so
    // the home goes before the server does.
    CPgTestServer m_pg;
    // Created in initTestCase rather than with the object, because the time zone has to be set
    // first. The tests add their profiles to this one home and reach settings, data files and the
    // child environment through it.
    std::unique_ptr<CServiceHome> m_home;
    // Made by the first row of errors() that runs and shared by the others, which saves a new
    // store for each bad command line. It works only while every row leaves alice in place and
    // adds no bob, which errors() checks at its end.
    QString m_errorsProfile;
};

// The order matters: the zone and the codec are process-wide and must be in place before the home
// is made and before a data function works out a local time.
void TestPermCtl::initTestCase()
{
    // A zone that is not UTC, with summer time, for this process and every
    // permctl it starts: text times must show it, JSON times must not.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Qt 5 passes arguments to a child process on Unix, and reads local 8-bit output, through the
    // locale's codec. Fixing it to UTF-8 lets the row of errors() with a control character beyond
    // ASCII reach permctl unchanged whatever locale the machine has.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
}

// Runs permctl once with the given input and gathers its output. Trouble in starting or ending it
// is reported in the result rather than by QVERIFY, whose plain return does not fit a function
// with a value; callers see it as a failed exit code with the reason in err.
SRun TestPermCtl::permctl(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    // The child takes the home's environment in place of this process's own, so that it reads the
    // same settings and stores as the service objects in the tests.
    p.setProcessEnvironment(m_home->processEnvironment());
    // Text mode: a Windows console's line ends (CR LF) read as LF.
    p.start(QStringLiteral(PERMCTL), args, QIODevice::ReadWrite | QIODevice::Text);
    SRun r;
    if (!p.waitForStarted()) {
        r.err = QStringLiteral("permctl did not start: ") + p.errorString();
        return r;
    }
    // write only puts the bytes in a buffer; they go out while waitForFinished runs. Closing the
    // channel takes effect after they are sent and gives permctl an end of input. Without it a
    // verb that reads a password from an empty input would wait until the time limit.
    p.write(input);
    p.closeWriteChannel();
    // A hung program does not hang the test: on this return QProcess's destructor kills the child.
    // What it had printed is dropped, and err says only that the time ran out.
    if (!p.waitForFinished(60000)) {
        r.err = QStringLiteral("permctl did not end within 60 s");
        return r;
    }
    // exitCode() means nothing after a crash, so a crash gets a value of its own that no expected
    // code in the tests equals.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Variadic because the preprocessor splits a braced argument list at its commas and __VA_ARGS__
// joins it again. QVERIFY2 returns from the enclosing function, so use it only directly in a test,
// not in a helper or lambda that gives a value. The do-while makes it one statement, fit to follow
// an if or a for without braces.
#define PERMCTL_OK(...)                                                              \
    do {                                                                             \
        const SRun run_ = permctl(__VA_ARGS__);                                      \
        QVERIFY2(run_.exitCode == 0, qPrintable(run_.err));                          \
    } while (false)

void TestPermCtl::endToEnd_data()
{
    CServiceHome::backendRows();
}

// Takes one store from init to the removal of its user. Every change is made by permctl and every
// effect is read through the service, so the two must agree on the store. The steps build on one
// another: each starts from the state the one before it left, and moving one changes the codes
// expected after it.
void TestPermCtl::endToEnd()
{
    QFETCH(QString, backend);
    const QString profile = m_home->addProfile(backend);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    const QStringList p = {QStringLiteral("--profile"), profile};
    // Built before init runs and kept to the end, so each change permctl makes must show in an
    // object that exists already. A service that held on to what it read earlier would fail here.
    CPermMngService service(profile);

    SRun r = permctl(p + QStringList{QStringLiteral("init")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("schema version %1").arg(CSchemaMigrations::latestVersion())),
             qPrintable(r.out));

    // "first-pw" has 8 characters, just enough for the default minimum. The line end belongs to
    // the input and not to the password: the login further down gives the password without it.
    PERMCTL_OK(p + QStringList{QStringLiteral("add-user"), QStringLiteral("alice"), QStringLiteral("--display"),
                               QStringLiteral("Alice A"), QStringLiteral("--password-stdin")},
               "first-pw\n");
    // Group 10 may log in and group 20 has no permission at all. The difference is what the two
    // logins below tell apart: 0 for group 10, and 1 for group 20.
    PERMCTL_OK(p + QStringList{QStringLiteral("add-group"), QStringLiteral("10"), QStringLiteral("ops"),
                               QStringLiteral("--permissions"), QStringLiteral("login")});
    // The only call here with --profile after the verb, which shows that the option may stand on
    // either side of it.
    PERMCTL_OK({QStringLiteral("add-group"), QStringLiteral("20"), QStringLiteral("view"), QStringLiteral("--profile"),
                profile});
    // Joined in the order 20, 10, while the listing below gives 10:ops,20:view: groups are listed
    // by id and not by when the user joined.
    PERMCTL_OK(p + QStringList{QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("20")});
    PERMCTL_OK(p + QStringList{QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("10")});
    // Joining a group again is no error. It exits with 0 and says that nothing changed, so a setup
    // script can be run twice.
    r = permctl(p + QStringList{QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("10")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QLatin1String("nothing changed: alice is in group 10 (ops) already")), qPrintable(r.out));

    r = permctl(p + QStringList{QStringLiteral("users")});
    QCOMPARE(r.exitCode, 0);
    // The columns are login, display name, state, failures, validity, stations and groups. "-"
    // stands for no time limit and "any" for no limit on stations.
    QVERIFY2(r.out.contains(QLatin1String("alice\tAlice A\tactive\t0\t-\tany\t10:ops,20:view\n")), qPrintable(r.out));
    r = permctl(p + QStringList{QStringLiteral("groups")});
    // A group without permissions keeps its third column, only empty: the line for group 20 ends
    // in a tab and a line feed, so a reader that splits on tabs still finds three fields.
    QVERIFY2(r.out.contains(QLatin1String("10\tops\tlogin\n20\tview\t\n")), qPrintable(r.out));

    QCOMPARE(service.userLogin("alice", "first-pw", 10, 0, "", false), 0);
    // The display name serves as a login name too. The password is right and alice is in group 20,
    // but the group lacks the login permission, so the result is 1 instead of 0.
    QCOMPARE(service.userLogin("Alice A", "first-pw", 20, 0, "", true), 1);

    // A carriage return before the line feed must be dropped as well. If it stayed in the
    // password, the check with "second-pw" below would give -1011.
    PERMCTL_OK(p + QStringList{QStringLiteral("passwd"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
               "second-pw\r\n");
    QCOMPARE(service.checkUserPwd("alice", "first-pw"), -1011);
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    // A locked account refuses even the right password with -1013, so this code says nothing about
    // whether the password was right.
    PERMCTL_OK(p + QStringList{QStringLiteral("lock"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1013);
    QVERIFY(permctl(p + QStringList{QStringLiteral("users")}).out.contains(QLatin1String("\tlocked\t")));
    PERMCTL_OK(p + QStringList{QStringLiteral("unlock"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);
    // A lock for some minutes gives the same code as one without an end. It is lifted by hand
    // below, since the next steps cannot wait for it to run out.
    PERMCTL_OK(p + QStringList{QStringLiteral("lock"), QStringLiteral("alice"), QStringLiteral("--minutes"),
                               QStringLiteral("5")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1013);
    PERMCTL_OK(p + QStringList{QStringLiteral("unlock"), QStringLiteral("alice")});

    // A date long past makes the account expired at once, with -1012. The two calls after it set a
    // time to come and then take the limit away, and each must let alice in again.
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"), QStringLiteral("2000-01-01")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1012);
    // A time without seconds is accepted. The far year keeps the row true whenever the test runs.
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"),
                               QStringLiteral("2999-12-31T23:59")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"), QStringLiteral("never")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    // The list does not name this station, so the right password is refused with -1010. Naming an
    // unseen station does not fail the command: PERMCTL_OK still finds exit code 0.
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("elsewhere")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1010);
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("elsewhere"),
                               QLatin1String(CServiceHome::kStation)});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);
    QVERIFY(permctl(p + QStringList{QStringLiteral("users")})
                .out.contains(QStringLiteral("\telsewhere,%1\t").arg(QLatin1String(CServiceHome::kStation))));
    // Puts the restriction back first. Without this step this station would still be on the list,
    // and the check after "any" would pass even if "any" did nothing.
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("elsewhere")});
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice"), QStringLiteral("any")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    // Disabled and expired both give the caller -1012. Only the reason in the audit trail tells
    // them apart, which reasons() checks.
    PERMCTL_OK(p + QStringList{QStringLiteral("disable"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1012);
    PERMCTL_OK(p + QStringList{QStringLiteral("enable"), QStringLiteral("alice")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), 0);

    // The permissions given replace the group's set. Group 20 can now log in, so the same call as
    // before gives 0.
    PERMCTL_OK(p + QStringList{QStringLiteral("group-permissions"), QStringLiteral("20"), QStringLiteral("login")});
    QCOMPARE(service.userLogin("alice", "second-pw", 20, 0, "", true), 0);
    // No permission named means that the set is cleared, which counts as destructive and so needs
    // --yes here, where standard input is a pipe.
    PERMCTL_OK(p + QStringList{QStringLiteral("group-permissions"), QStringLiteral("20"), QStringLiteral("--yes")});
    QCOMPARE(service.userLogin("alice", "second-pw", 20, 0, "", true), 1);
    // Outside the group the login gives -1014, not 1: membership is told apart from a group that
    // lacks the permission.
    PERMCTL_OK(p + QStringList{QStringLiteral("leave"), QStringLiteral("alice"), QStringLiteral("20")});
    QCOMPARE(service.userLogin("alice", "second-pw", 20, 0, "", true), -1014);
    PERMCTL_OK(p + QStringList{QStringLiteral("remove-group"), QStringLiteral("20"), QStringLiteral("--yes")});
    QVERIFY(!permctl(p + QStringList{QStringLiteral("groups")}).out.contains(QLatin1String("view")));

    PERMCTL_OK(p + QStringList{QStringLiteral("display-name"), QStringLiteral("alice"), QStringLiteral("Boss")});
    QCOMPARE(service.checkUserPwd("Boss", "second-pw"), 0);

    // The limit is far above the number of rows made so far, so the early refusal of the old
    // password is still among them.
    r = permctl(p + QStringList{QStringLiteral("audit"), QStringLiteral("--limit"), QStringLiteral("1000")});
    QCOMPARE(r.exitCode, 0);
    // After the station come the name as entered, the action, the code, its reason, an empty note,
    // the count and the time of the last repeat, which is "-" for a row that happened once.
    QVERIFY2(r.out.contains(QStringLiteral("\t%1\talice\tcheck\t-1011\twrong password\t\t1\t-\n").arg(QLatin1String(CServiceHome::kStation))),
             qPrintable(r.out));
    // The trail keeps the name that was typed, here the display name, and does not turn it into
    // the login name.
    QVERIFY(r.out.contains(QLatin1String("\tBoss\tcheck\t0\t")));
    QVERIFY(r.out.contains(QLatin1String("\talice\tlogin\t0\t")));
    // Both passwords used in this test end in "-pw", so this one search proves that neither
    // reached the audit trail.
    QVERIFY(!r.out.contains(QLatin1String("-pw")));
    // Two line ends are the header and a single row: the limit counts rows and leaves out the
    // header.
    r = permctl(p + QStringList{QStringLiteral("audit"), QStringLiteral("--limit"), QStringLiteral("1")});
    QCOMPARE(r.out.count(QLatin1Char('\n')), 2);

    // After the removal the service no longer knows the name and gives -1006 instead of -1011.
    PERMCTL_OK(p + QStringList{QStringLiteral("remove-user"), QStringLiteral("alice"), QStringLiteral("--yes")});
    QCOMPARE(service.checkUserPwd("alice", "second-pw"), -1006);
    // Removing a user who is gone is an error with exit code 1, unlike the verbs that answer
    // "nothing changed" when the wanted state holds already.
    r = permctl(p + QStringList{QStringLiteral("remove-user"), QStringLiteral("alice"), QStringLiteral("--yes")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QLatin1String("no user 'alice'")));
}

void TestPermCtl::help_data()
{
    QTest::addColumn<QString>("verb");
    for (const char *verb : kVerbs)
        QTest::newRow(verb) << QString::fromLatin1(verb);
}

// Runs without a profile, so help must work before any store exists. The usage line, the example
// and the profile option have to be in each verb's own help, and the verb must stand in the
// general list, indented by two spaces.
void TestPermCtl::help()
{
    QFETCH(QString, verb);
    const SRun r = permctl({verb, QStringLiteral("--help")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("[options] %1").arg(verb)), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("Example:\n  ")), qPrintable(r.out));
    QVERIFY(r.out.contains(QLatin1String("--profile")));
    QVERIFY(permctl({QStringLiteral("--help")}).out.contains(QStringLiteral("  %1 ").arg(verb)));
}

// Exit code 2 marks a command line that is wrong in itself, such as an unknown verb or a number
// out of range. Exit code 1 marks a well-formed one that fails on its input, its profile or the
// store. @blocked and @missing stand for profile names, which are known only once errors() has
// made the profiles.
void TestPermCtl::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Gives back a pointer because a lambda without a stated return type would return the row by
    // value, and QTestData cannot be copied. The row belongs to Qt's table, so the pointer stays
    // good for the statement that fills it.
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
    // A name is quoted escaped: it sends the terminal no control sequence.
    *row("unknown user with controls") << QStringList{"passwd", QString::fromUtf8("x\x1b]0;t\x07\xc2\x9b"), "--password-stdin"}
                                       << QByteArray("pw\n") << 1 << QStringLiteral("no user 'x\\x1b]0;t\\x07\\u009b'");
    *row("unknown group") << QStringList{"join", "alice", "77"} << QByteArray() << 1 << QStringLiteral("no group 77");
    *row("bad group id") << QStringList{"add-group", "x", "name"} << QByteArray() << 2 << QStringLiteral("from 1 to 2147483647");
    *row("bad date") << QStringList{"valid-until", "alice", "soon"} << QByteArray() << 2 << QStringLiteral("'soon'");
    *row("bad minutes") << QStringList{"lock", "alice", "--minutes", "-3"} << QByteArray() << 2 << QStringLiteral("--minutes");
    *row("any with stations") << QStringList{"stations", "alice", "any", "s1"} << QByteArray() << 2 << QStringLiteral("'any'");
    *row("unknown profile") << QStringList{"users", "--profile", "nope"} << QByteArray() << 1 << QStringLiteral("no service profile 'nope'");
    *row("store cannot be opened") << QStringList{"users", "--profile", "@blocked"} << QByteArray() << 1
                                   << QStringLiteral("store of profile");
    // Only init makes a store; every other verb names the path and init.
    *row("store missing") << QStringList{"users", "--profile", "@missing"} << QByteArray() << 1
                          << QStringLiteral("no store at @missing: `permctl init` makes one");
}

// Runs one bad command line and checks four things: the exit code, the message on standard error,
// an empty standard output, and a user list that is the same as before.
void TestPermCtl::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Done by whichever row runs first, so a single row can also be run on its own. All the rows
    // after it use the same profiles.
    if (m_errorsProfile.isEmpty()) {
        m_errorsProfile = m_home->addProfile(QStringLiteral("sqlite"));
        PERMCTL_OK({QStringLiteral("--profile"), m_errorsProfile, QStringLiteral("add-user"), QStringLiteral("alice"),
                    QStringLiteral("--no-password")});
        // This profile's store would lie in a directory named "file". A plain file of that name is
        // made below, so the directory cannot exist and opening the store must fail, whatever
        // rights the test runs with.
        const QString blocked = m_home->addProfile(
            QStringLiteral("sqlite"), {{QStringLiteral("sqlite_file"), QStringLiteral("file/perm.db")}},
            CServiceHome::Store::None);
        // The names of the two special profiles are kept in the home's settings file and read back
        // by every row. Only the name of the shared profile has a member of its own.
        m_home->setSetting(QStringLiteral("errors/missing"),
                           m_home->addProfile(QStringLiteral("sqlite"), {}, CServiceHome::Store::None));
        QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/data")));
        // Opening the file for writing creates it, and nothing needs to be written. It has to be
        // there before permctl runs, as otherwise the directory could be created in its place.
        QFile f(m_home->path() + QStringLiteral("/data/file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        m_home->setSetting(QStringLiteral("errors/blocked"), blocked);
    }
    const QString blocked = QSettings(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat)
                                .value(QStringLiteral("errors/blocked"))
                                .toString();
    // Only arguments that contain the placeholder change, so rows without it pass through
    // untouched.
    args.replaceInStrings(QStringLiteral("@blocked"), blocked);
    const QString missing = QSettings(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat)
                                .value(QStringLiteral("errors/missing"))
                                .toString();
    args.replaceInStrings(QStringLiteral("@missing"), missing);
    // The expected message names the path of the store file and not the profile, so the
    // placeholder turns into the path that the profile resolves to.
    message.replace(QStringLiteral("@missing"), tqm_service::CPermProfile::load(missing).sqliteFile);
    // Rows that name their own profile keep it. The row without arguments must stay empty, as
    // adding options to it would test something other than a bare call.
    if (!args.contains(QLatin1String("--profile")) && !args.isEmpty())
        args << QStringLiteral("--profile") << m_errorsProfile;

    const SRun r = permctl(args, input);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A failed run prints nothing on standard output, so a script that reads it never takes an
    // error text for data.
    QVERIFY(r.out.isEmpty());
    // A refused add-user leaves no user behind.
    const SRun users = permctl({QStringLiteral("users"), QStringLiteral("--profile"), m_errorsProfile});
    // The exit code and the row for alice show that the listing worked, so the missing bob means
    // something. The leading line feed ties the match to the start of a row.
    QCOMPARE(users.exitCode, 0);
    QVERIFY2(users.out.contains(QLatin1String("alice\t")), qPrintable(users.out));
    QVERIFY(!users.out.contains(QLatin1String("\nbob\t")));
}

// "signal" is 0 where the program ends by itself. The rows with a signal carry -1 as exit code: it
// is not compared with anything, but makes the password check at the end expect that no password
// was set.
void TestPermCtl::terminalPrompt_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");

    // The same line at both prompts sets the password; in the next row the second differs and
    // permctl ends with 1.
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
    // alice starts without a password, so a later check can succeed only through the password
    // typed in this run.
    PERMCTL_OK({QStringLiteral("--profile"), profile, QStringLiteral("add-user"), QStringLiteral("alice"),
                QStringLiteral("--no-password")});

    CPseudoTerminal tty;
    QVERIFY(tty.start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), profile, QStringLiteral("passwd"),
                                                QStringLiteral("alice")},
                      m_home->processEnvironment()));
    // The terminal must start with echo on. Otherwise finding it on again at the end would prove
    // nothing.
    QVERIFY(tty.echoOn());
    // The prompt is waited for first, so that echo being off right after it shows the order in
    // permctl: echo goes off and then the prompt appears. The other way round, quick typing could
    // show on the screen.
    QVERIFY2(tty.waitFor("Password: ", 1, 30000), tty.transcript().constData());
    QVERIFY(!tty.echoOn());
    QVERIFY(tty.type(first));
    // SIGINT is not sent here. It comes from the Ctrl+C byte in the typed text, which the terminal
    // itself turns into the signal. The other signals are sent straight to the program.
    if (signal && signal != SIGINT) {
        tty.sendSignal(signal);
    } else if (!second.isEmpty()) {
        // The second line is typed only when the second prompt shows. The row that types ahead has
        // nothing left to type and goes straight to waiting for the exit.
        QVERIFY2(tty.waitFor("Password again: ", 1, 30000), tty.transcript().constData());
        QVERIFY(!tty.echoOn());
        QVERIFY(tty.type(second));
    }
    QVERIFY2(tty.waitForExit(30000), tty.transcript().constData());

    // Holds for every way out: a normal end, differing passwords and each signal. A terminal left
    // without echo would hide what the user types next in the shell.
    QVERIFY(tty.echoOn());
    // "tty-sec" is the part that all typed passwords share, including the one cut short by Ctrl+C,
    // so a single search covers every row.
    QVERIFY2(!tty.transcript().contains("tty-sec"), tty.transcript().constData());
    if (signal) {
        // The program must end by the signal itself and not turn it into an ordinary exit code, so
        // that the shell that started it learns why it ended.
        QCOMPARE(tty.termSignal(), signal);
    } else {
        QVERIFY(tty.exitedNormally());
        QCOMPARE(tty.exitCode(), exitCode);
    }
    CPermMngService service(profile);
    // Without a finished passwd alice still has no password, and the check gives -1011, the same
    // code as for a wrong one. Only the rows that exit with 0 expect the new password to work.
    QCOMPARE(service.checkUserPwd("alice", "tty-secret-1"), exitCode == 0 ? 0 : -1011);
    if (exitCode == 1)
        QVERIFY(tty.transcript().contains("the passwords differ"));
#endif
}

void TestPermCtl::auditEscapes_data()
{
    // The names are UTF-8 bytes. Literals are split after some escapes because \x takes every hex
    // digit that follows: "\x9b2J" written in one piece would read the 2 as part of the number,
    // and the letters b, c and e would be taken in the same way.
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
    // Checking a user who does not exist is the simplest way to get any text into the trail: the
    // name is recorded as entered, with the code -1006.
    QCOMPARE(service.checkUserPwd(userName.toStdString(), "au-pw"), -1006);

    const SRun r = permctl({QStringLiteral("--profile"), profile, QStringLiteral("audit")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("\t%1\tcheck\t-1006\t").arg(shown)), qPrintable(r.out));
    // The header and one row. A line feed let through from the name would make a third line that
    // looks like a record.
    QCOMPARE(r.out.count(QLatin1Char('\n')), 2);
    // Goes beyond the expected text: the whole output may hold only printable ASCII, tabs and line
    // feeds, so a raw character in any column is found.
    for (const QChar c : r.out)
        QVERIFY2(c == QLatin1Char('\n') || c == QLatin1Char('\t') || (c.unicode() >= 0x20 && c.unicode() < 0x7f),
                 qPrintable(r.out));
}

// Sets up through permctl itself and not by writing to the store. It gives an empty name instead
// of failing, because QVERIFY cannot return from a function with a value; the PREPARE macro turns
// the empty name into a skipped or failed test.
QString TestPermCtl::prepared(const QString &backend, const QVariantMap &extra)
{
    const QString profile = m_home->addProfile(backend, extra);
    if (profile.isEmpty())
        return QString();
    const QStringList p = {QStringLiteral("--profile"), profile};
    // A step that fails says why: the test then fails on an empty profile.
    const auto step = [&](const QStringList &args, const QByteArray &input = QByteArray()) {
        // Each step goes through the same helper as the tests. The warning prints the arguments
        // but not the input, where the password is.
        const SRun r = permctl(p + args, input);
        if (r.exitCode != 0)
            qWarning("permctl %s: exit code %d: %s", qPrintable(args.join(QLatin1Char(' '))), r.exitCode,
                     qPrintable(r.err));
        return r.exitCode == 0;
    };
    // && stops at the first step that fails, so the warning names the real cause and no step runs
    // on a half-made store. The finished store holds three audit rows, for add-user, add-group and
    // join; init writes none.
    const bool ok = step({QStringLiteral("init")})
        && step({QStringLiteral("add-user"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                QByteArray(kAlicePassword) + '\n')
        && step({QStringLiteral("add-group"), QStringLiteral("10"), QStringLiteral("ops"), QStringLiteral("--permissions"),
                 QStringLiteral("login")})
        && step({QStringLiteral("join"), QStringLiteral("alice"), QStringLiteral("10")});
    return ok ? profile : QString();
}

// The rows come oldest first, so a caller finds the newest one with last().
QJsonArray TestPermCtl::auditRows(const QString &profile, const QStringList &filters)
{
    // The limit is the highest that permctl takes, so its default cannot cut the list. The filters
    // come after it: when an option is given twice the last one counts, which lets a row of
    // auditFilters set its own --limit.
    const SRun r = permctl(QStringList{QStringLiteral("--profile"), profile, QStringLiteral("audit"), QStringLiteral("--json"),
                                       QStringLiteral("--limit"), QStringLiteral("1000000")}
                           + filters);
    // A failed run looks like an empty trail. Tests that compare counts should therefore expect at
    // least one row somewhere, or a broken audit verb could go unnoticed.
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.out.toUtf8()).array() : QJsonArray();
}

// Declares the profile in the caller's own scope, so it cannot be wrapped in a do-while and has to
// stand as a statement in a block. The ## drops the comma when no extra settings are given. An
// empty name asks for the server only on postgres; on sqlite it is always a failure.
#define PREPARE(profile, backend, ...)                                                  \
    const QString profile = prepared(backend, ##__VA_ARGS__);                           \
    if (profile.isEmpty() && (backend) == QLatin1String("postgres"))                    \
        BI_REQUIRE_PG(m_pg);                                                            \
    QVERIFY(!profile.isEmpty())

void TestPermCtl::version()
{
    // Asked without a profile, so the version can be read on a machine that is not set up yet.
    const SRun r = permctl({QStringLiteral("--version")});
    QCOMPARE(r.exitCode, 0);
    // Anchored at both ends: the name, three numbers and one line end, with nothing before or
    // after, so that a script can split it.
    QVERIFY2(QRegularExpression(QStringLiteral("^permctl \\d+\\.\\d+\\.\\d+\n$")).match(r.out).hasMatch(),
             qPrintable(r.out));
}

void TestPermCtl::json_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("fields");
    // The fields can be listed in any order, since json() sorts them before comparing. A field
    // that is added to permctl or taken out has to be changed here and in its documentation, or
    // the test fails.
    const QStringList user = {"login", "display", "active", "disabled", "expired", "lockedByAdmin", "lockedUntil",
                              "hasPassword", "failures", "validUntil", "anyStation", "stations", "groups"};
    for (const char *b : kBackends) {
        backendRow(b, "users") << QStringList{"users"} << user;
        backendRow(b, "groups") << QStringList{"groups"} << QStringList{"id", "name", "permissions"};
        backendRow(b, "stations") << QStringList{"stations"}
                                  << QStringList{"name", "thisStation", "allowedUsers", "openSessions", "lastLogin",
                                                 "faceUnmatched", "faceRefusedUntil"};
        backendRow(b, "audit") << QStringList{"audit"}
                               << QStringList{"time", "by", "station", "user", "userLength", "account", "action", "code",
                                              "reason", "note", "count", "lastTime"};
        backendRow(b, "show") << QStringList{"show", "alice"}
                              << QStringList{"login", "display", "canLogIn", "cannotLogInBecause", "hasPassword",
                                             "disabled", "validUntil", "expired",
                                             "lockedByAdmin", "lockedUntil", "failures", "anyStation", "stations",
                                             "groups", "lastLogin", "faces"};
        // info, like show, gives one object where the listings give an array. The face fields are
        // expected only in builds that have the face verbs.
        backendRow(b, "info") << QStringList{"info"}
                              << QStringList{"productHome", "settings", "profile", "backend", "store",
                                             "schemaVersion", "latestSchemaVersion", "station", "passwordMinLength",
                                             "passwordMaxLength", "passwordRefusedFile",
#ifdef PERMCTL_FACE_VERBS
                                             "faceModels", "faceModelTag", "faceModelError",
#endif
                              };
    }
}

// Every listing parses as JSON and gives every documented field, no other;
// text from the store that a terminal would act on comes as \u escapes.
void TestPermCtl::json()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, args);
    QFETCH(QStringList, fields);
    PREPARE(profile, backend);
    {
        // Gives the listings something to show: a login, so that lastLogin has a value, and a
        // refused name with characters a terminal would act on. The service is gone again before
        // permctl runs.
        CPermMngService service(profile);
        QCOMPARE(service.userLogin("alice", kAlicePassword, 10, 0, "", false), 0);
        // A name with a control sequence introducer and a right-to-left override.
        QCOMPARE(service.checkUserPwd("bad\xc2\x9bname\xe2\x80\xae", "x"), -1006);
    }
    const SRun r = permctl(QStringList{QStringLiteral("--profile"), profile} + args + QStringList{QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + QLatin1Char('\n') + r.out));
    QVector<QJsonObject> objects;
    // Brings both shapes, an array of objects and a single object, into one list, so the checks
    // below need only one form.
    if (document.isArray()) {
        for (const QJsonValue &v : document.array())
            objects << v.toObject();
    } else {
        objects << document.object();
    }
    // Without this an empty listing would pass, as the loop over the objects would check nothing.
    QVERIFY(!objects.isEmpty());
    // QJsonObject gives its keys in sorted order, so the wanted list is sorted too. Comparing the
    // whole lists finds a missing field as well as one too many, in each object.
    QStringList wanted = fields;
    wanted.sort();
    for (const QJsonObject &o : objects)
        QCOMPARE(o.keys(), wanted);

    QFile doc(QStringLiteral(PERMCTL_DOC));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString documented = QString::fromUtf8(doc.readAll());
    // A field counts as documented when its name stands in backquotes somewhere in the manual, so
    // adding a field without describing it fails here.
    for (const QString &field : fields)
        QVERIFY2(documented.contains(QStringLiteral("`%1`").arg(field)), qPrintable(field));

    QVERIFY(!r.out.contains(QChar(0x9b)) && !r.out.contains(QChar(0x202e)));
    if (args.first() == QLatin1String("audit")) {
        // The backslashes are doubled in the source: the raw output must hold the escape as six
        // ASCII characters.
        QVERIFY2(r.out.contains(QLatin1String("bad\\u009bname\\u202e")), qPrintable(r.out));
        // The login is recorded under "login", so the only "check" row is the one with the odd
        // name.
        const auto bad = std::find_if(objects.cbegin(), objects.cend(), [](const QJsonObject &o) {
            return o.value(QStringLiteral("action")).toString() == QLatin1String("check");
        });
        QVERIFY(bad != objects.cend());
        // Once parsed, the name is the one that was entered: the escaping changes how it is
        // written and loses nothing.
        QCOMPARE(bad->value(QStringLiteral("user")).toString(), QString::fromUtf8("bad\xc2\x9bname\xe2\x80\xae"));
    }
    if (args.first() == QLatin1String("show")) {
        QCOMPARE(objects.first().value(QStringLiteral("groups")).toArray().first().toObject().value(QStringLiteral("id")).toInt(), 10);
        QVERIFY(!objects.first().value(QStringLiteral("lastLogin")).isNull());
    }
}

// "present" is text that the listing must hold before the change and must have lost after it. For
// the cleared permissions it takes in the whole line up to its end, because group 10 itself stays.
void TestPermCtl::destructive_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("present");
    for (const char *b : kBackends) {
        backendRow(b, "remove-user") << QStringList{"remove-user", "alice"} << "users" << "alice\t";
        backendRow(b, "remove-group") << QStringList{"remove-group", "10"} << "groups" << "10\tops\t";
        backendRow(b, "clear permissions") << QStringList{"group-permissions", "10"} << "groups" << "10\tops\tlogin\n";
    }
}

// Without a terminal to ask on, a destructive verb needs --yes; refused, it
// changes nothing.
void TestPermCtl::destructive()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, args);
    QFETCH(QString, listing);
    QFETCH(QString, present);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // Counted after the store is prepared, so the difference below belongs to the verb under test
    // alone.
    const int auditBefore = auditRows(profile).size();

    // A "y" waiting on a pipe must not count as a confirmation: the refusal is a usage error with
    // exit code 2, and neither the listing nor the audit trail changes.
    SRun r = permctl(p + args, "y\n");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("%1 needs --yes when standard input is not a terminal").arg(args.first())),
             qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QVERIFY(permctl(p + QStringList{listing}).out.contains(present));
    QCOMPARE(auditRows(profile).size(), auditBefore);

    // The same arguments with --yes go through, which shows that the refusal before was about the
    // confirmation and nothing else.
    r = permctl(p + args + QStringList{QStringLiteral("--yes")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!r.out.isEmpty());
    QVERIFY(!permctl(p + QStringList{listing}).out.contains(present));
    // Exactly one more row: the refused attempt left none, and the accepted change writes one even
    // when memberships go with it.
    QCOMPARE(auditRows(profile).size(), auditBefore + 1);
}

void TestPermCtl::policy_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QByteArray>("refusedList");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    // Each map holds the settings that differ from the defaults. "@list" only marks that a list is
    // wanted: policy() puts the name of the file it writes in its place.
    const QVariantMap none;
    const QVariantMap min12 = {{"password_min_length", 12}};
    const QVariantMap max10 = {{"password_max_length", 10}};
    const QVariantMap max11 = {{"password_max_length", 11}};
    const QVariantMap listed = {{"password_refused_file", "@list"}};
    const QVariantMap missing = {{"password_refused_file", "no-such-list.txt"}};
    // Covers what a reader of such a file may get wrong: a first line that looks like a comment
    // but counts as a password, an empty line, and a line that ends in CR LF and must match
    // without the CR.
    const QByteArray list = "# not a comment: a password like any other\nPassword1\n\nletmein123\r\n";
    for (const char *b : kBackends) {
        // Every case runs for a new user and for a changed password, because both verbs must apply
        // the same policy.
        for (const char *verb : {"add-user", "passwd"}) {
            const QString v = QLatin1String(verb);
            // The return type is written out because the row has to come back by reference. The
            // tag names the verb too, as in "sqlite: passwd: at a set maximum".
            const auto row = [&](const char *tag) -> QTestData & { return backendRow(b, qPrintable(v + ": " + tag)); };
            // Seven characters against the default minimum of 8; the next row has exactly 8 and
            // passes, so the limit itself is allowed.
            row("below the default minimum") << none << QByteArray() << v << QByteArray("seven77") << "shorter than 8 characters";
            row("at the default minimum") << none << QByteArray() << v << QByteArray("eight888") << QString();
            // Six letters of two bytes each. Counted in bytes this would be 12 and pass, so the
            // row fails if the length is taken from the encoded text.
            row("characters, not bytes, below") << none << QByteArray() << v << QByteArray("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c")
                                                << "shorter than 8 characters";
            // The same six letters and two digits are 8 characters in 14 bytes. They meet the
            // minimum of 8 and stay under the maximum of 10, which a count of bytes would exceed.
            row("characters, not bytes, at") << max10 << QByteArray() << v
                                             << QByteArray("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c" "12") << QString();
            // "eleven-char" has 11 characters: one too few for 12, one too many for 10, and just
            // right for a maximum of 11.
            row("below a set minimum") << min12 << QByteArray() << v << QByteArray("eleven-char") << "shorter than 12 characters";
            row("above a set maximum") << max10 << QByteArray() << v << QByteArray("eleven-char") << "longer than 10 characters";
            row("at a set maximum") << max11 << QByteArray() << v << QByteArray("eleven-char") << QString();
            row("on the refused list") << listed << list << v << QByteArray("letmein123") << "list of refused passwords";
            // The list matches whatever the case: PASSWORD1 is refused because of the line
            // Password1.
            row("on the list in other case") << listed << list << v << QByteArray("PASSWORD1") << "list of refused passwords";
            row("a line like a comment is listed") << listed << list << v
                                                   << QByteArray("# not a comment: a password like any other")
                                                   << "list of refused passwords";
            // Only a whole line counts. This password begins with a listed one and is still
            // accepted.
            row("not on the list") << listed << list << v << QByteArray("letmein1234") << QString();
            // A list that is set but cannot be read refuses every password, even a good one, so a
            // mistyped file name shows up at once instead of switching the check off.
            row("list that cannot be read") << missing << QByteArray() << v << QByteArray("good-password")
                                            << "cannot be read";
        }
    }
}

void TestPermCtl::policy()
{
    QFETCH(QString, backend);
    QFETCH(QVariantMap, settings);
    QFETCH(QByteArray, refusedList);
    QFETCH(QString, verb);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    // Writes the row's list into the settings directory and sets only its file name, which permctl
    // has to find there. The hash of the row's tag keeps the files of different rows apart. The
    // file is closed at the end of this block, so its content is on disk before permctl reads it.
    if (!refusedList.isEmpty()) {
        const QString name = QStringLiteral("refused-%1.txt").arg(QString::number(qHash(QTest::currentDataTag())));
        QFile file(m_home->path() + QStringLiteral("/etc/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(refusedList);
        settings.insert(QStringLiteral("password_refused_file"), name);
    }
    // A store of its own: the policy under test may refuse the password of
    // the prepared store's user.
    const QString profile = m_home->addProfile(backend, settings);
    if (profile.isEmpty())
        BI_REQUIRE_PG(m_pg);
    QVERIFY(!profile.isEmpty());
    const QStringList p = {QStringLiteral("--profile"), profile};
    PERMCTL_OK(p + QStringList{QStringLiteral("init")});
    // passwd needs a user to work on. For add-user bob must not exist yet, or the refusal could
    // come from the name instead of the password.
    if (verb == QLatin1String("passwd"))
        PERMCTL_OK(p + QStringList{QStringLiteral("add-user"), QStringLiteral("bob"), QStringLiteral("--no-password")});
    const SRun r = permctl(p + QStringList{verb, QStringLiteral("bob"), QStringLiteral("--password-stdin")},
                           password + '\n');
    CPermMngService service(profile);
    // An accepted password has to work as well: the service checks it, which also shows that it
    // was stored whole and not cut short.
    if (refusal.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(service.checkUserPwd("bob", password.toStdString()), 0);
        return;
    }
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(refusal), qPrintable(r.err));
    // The refusal must not repeat the password, since standard error often ends up in logs.
    QVERIFY(!r.err.contains(QString::fromUtf8(password)));
    // The code differs with the verb, unknown user for add-user and wrong password for passwd, so
    // only a success is ruled out.
    QVERIFY(service.checkUserPwd("bob", password.toStdString()) != 0);
    // A refused add-user adds nobody.
    QCOMPARE(permctl(p + QStringList{QStringLiteral("users")}).out.contains(QLatin1String("\nbob\t")),
             verb == QLatin1String("passwd"));
}

// "setup" is a verb to run first where the change needs a starting state, such as a lock to lift.
// "user" stays empty for verbs that work on a group alone. "note" is compared as a beginning,
// since the end of a lock for minutes is not known in advance.
void TestPermCtl::adminAudit_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("note");
    const QStringList none;
    for (const char *b : kBackends) {
        backendRow(b, "add-user") << none << QStringList{"add-user", "bob", "--no-password"} << QByteArray() << "bob"
                                  << "added user bob without a password: nobody can log in as it yet";
        backendRow(b, "passwd") << none << QStringList{"passwd", "alice", "--password-stdin"} << QByteArray("new-password\n")
                                << "alice" << "set the password of alice";
        backendRow(b, "remove-user") << none << QStringList{"remove-user", "alice", "--yes"} << QByteArray() << "alice"
                                     << "removed user alice with its memberships and sessions";
        backendRow(b, "disable") << none << QStringList{"disable", "alice"} << QByteArray() << "alice" << "disabled alice";
        backendRow(b, "enable") << QStringList{"disable", "alice"} << QStringList{"enable", "alice"} << QByteArray()
                                << "alice" << "enabled alice";
        backendRow(b, "display-name") << none << QStringList{"display-name", "alice", "Boss"} << QByteArray() << "alice"
                                      << "set the display name of alice to 'Boss'";
        backendRow(b, "lock") << none << QStringList{"lock", "alice"} << QByteArray() << "alice"
                              << "locked alice until unlocked";
        backendRow(b, "lock for minutes") << none << QStringList{"lock", "alice", "--minutes", "5"} << QByteArray()
                                          << "alice" << "locked alice until ";
        backendRow(b, "unlock") << QStringList{"lock", "alice"} << QStringList{"unlock", "alice"} << QByteArray()
                                << "alice" << "unlocked alice";
        // A date alone lasts to the end of that day, which is stored as the start of the next one.
        // The note therefore gives the first moment of 2 January and names the day that was typed.
        backendRow(b, "valid-until") << none << QStringList{"valid-until", "alice", "2999-01-01"} << QByteArray()
                                     << "alice" << QStringLiteral("alice may log in until %1, the end of 2999-01-01").arg(localText(QDate(2999, 1, 2).startOfDay()));
        // Given as ws-2, ws-1 and recorded in sorted order, so the same set of stations always
        // reads the same.
        backendRow(b, "stations") << none << QStringList{"stations", "alice", "ws-2", "ws-1"} << QByteArray() << "alice"
                                  << "alice may log in at stations ws-1, ws-2";
        backendRow(b, "add-group") << none << QStringList{"add-group", "20", "view"} << QByteArray() << ""
                                   << "added group 20 (view) with no permissions";
        backendRow(b, "group-permissions") << none << QStringList{"group-permissions", "10", "--yes"} << QByteArray()
                                           << "" << "group 10 (ops) now has no permissions";
        backendRow(b, "remove-group") << none << QStringList{"remove-group", "10", "--yes"} << QByteArray() << ""
                                      << "removed group 10 (ops) and its memberships";
        backendRow(b, "join") << QStringList{"add-group", "20", "view"} << QStringList{"join", "alice", "20"}
                              << QByteArray() << "alice" << "alice joined group 20 (view)";
        backendRow(b, "leave") << none << QStringList{"leave", "alice", "10"} << QByteArray() << "alice"
                               << "alice left group 10";
    }
}

// Each changing verb writes one audit row: who ran it, what it changed, on
// which account, where and when; and says the same on standard output.
void TestPermCtl::adminAudit()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, user);
    QFETCH(QString, note);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // Runs before the rows are counted, so that its own audit row is not taken for the one under
    // test.
    if (!setup.isEmpty())
        PERMCTL_OK(p + setup);
    const int before = auditRows(profile).size();
    // Taken just before the run, as the lower bound for the time on the row.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const SRun r = permctl(p + args, input);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith(note), qPrintable(r.out));
    const QJsonArray rows = auditRows(profile);
    QCOMPARE(rows.size(), before + 1);
    // The trail comes oldest first, so the row just written is the last.
    const QJsonObject row = rows.last().toObject();
    QCOMPARE(row.value(QStringLiteral("action")).toString(), args.first());
    QCOMPARE(row.value(QStringLiteral("user")).toString(), user);
    QVERIFY2(row.value(QStringLiteral("note")).toString().startsWith(note), qPrintable(row.value("note").toString()));
    // The note and what the administrator saw are the same text, apart from the line end. Warnings
    // go to standard error and so do not disturb this.
    QCOMPARE(row.value(QStringLiteral("note")).toString() + QLatin1Char('\n'), r.out);
    QCOMPARE(row.value(QStringLiteral("station")).toString(), QLatin1String(CServiceHome::kStation));
    QCOMPARE(row.value(QStringLiteral("code")).toInt(), 0);
    const QString me = osUser();
    // Where the system's own answer is known, the recorded name must match it. Otherwise it must
    // at least be filled in.
    if (!me.isEmpty())
        QCOMPARE(row.value(QStringLiteral("by")).toString(), me);
    else
        QVERIFY(!row.value(QStringLiteral("by")).toString().isEmpty());
    // The JSON time carries its zone, so it compares correctly with the UTC clock although this
    // process runs in another zone. A second on either side allows for rounding.
    const qint64 atMs =
        QDateTime::fromString(row.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    QVERIFY(atMs >= startMs - 1000 && atMs <= QDateTime::currentMSecsSinceEpoch() + 1000);
    // Only the passwd row sets this password, but the whole trail is searched, not just the new
    // row.
    QVERIFY(!QJsonDocument(rows).toJson().contains("new-password"));
}

void TestPermCtl::auditFilters_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("actions"); // of the rows that pass, oldest first
    for (const char *b : kBackends) {
        // The complete trail that auditFilters() makes: three rows from the prepared store, then a
        // login, a lock, an unlock and a second user. The other rows pick from this list.
        backendRow(b, "no filter") << QStringList()
                                   << QStringList{"add-user", "add-group", "join", "login", "lock", "unlock", "add-user"};
        backendRow(b, "user") << QStringList{"--user", "alice"}
                              << QStringList{"add-user", "join", "login", "lock", "unlock"};
        backendRow(b, "action") << QStringList{"--action", "lock"} << QStringList{"lock"};
        backendRow(b, "user and action") << QStringList{"--user", "bob", "--action", "add-user"}
                                         << QStringList{"add-user"};
        backendRow(b, "by someone else") << QStringList{"--by", "nobody-runs-this"} << QStringList();
        backendRow(b, "since tomorrow") << QStringList{"--since", "@tomorrow"} << QStringList();
        backendRow(b, "until yesterday") << QStringList{"--until", "@yesterday"} << QStringList();
        // A date as the end takes in that whole day. If it meant the day's first moment, the
        // unlock just written would be missing.
        backendRow(b, "until today's end") << QStringList{"--until", "@today", "--action", "unlock"}
                                           << QStringList{"unlock"};
        // The limit keeps the two newest rows and still gives the older of them first.
        backendRow(b, "limit") << QStringList{"--limit", "2"} << QStringList{"unlock", "add-user"};
        backendRow(b, "since an hour ago") << QStringList{"--since", "-1h", "--action", "lock"} << QStringList{"lock"};
        backendRow(b, "since today") << QStringList{"--since", "today", "--action", "lock"} << QStringList{"lock"};
        backendRow(b, "since tomorrow in words") << QStringList{"--since", "tomorrow"} << QStringList();
        backendRow(b, "until yesterday in words") << QStringList{"--until", "yesterday"} << QStringList();
        // The test adds a wrong password for this row only, so the list holds that one check and
        // none of the accepted actions.
        backendRow(b, "only failures") << QStringList{"--failed"} << QStringList{"check"};
    }
}

void TestPermCtl::auditFilters()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, actions);
    // Days count from the local date the rows were written on and the filter
    // read: when midnight came between the two, the row's days are split and
    // it runs once more, wholly on the new day.
    QStringList got;
    // At most two passes, since midnight cannot come twice within one row. The second runs only
    // when the date changed during the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QDate day = QDate::currentDate();
        // Stands inside the loop, so each pass works on a new store. Rows from a first pass that
        // midnight split would otherwise be counted twice.
        PREPARE(profile, backend);
        const QStringList p = {QStringLiteral("--profile"), profile};
        {
            CPermMngService service(profile);
            QCOMPARE(service.userLogin("alice", kAlicePassword, 10, 0, "", false), 0);
        }
        PERMCTL_OK(p + QStringList{QStringLiteral("lock"), QStringLiteral("alice")});
        PERMCTL_OK(p + QStringList{QStringLiteral("unlock"), QStringLiteral("alice")});
        PERMCTL_OK(p + QStringList{QStringLiteral("add-user"), QStringLiteral("bob"), QStringLiteral("--no-password")});
        // Made only for this filter: in the other rows the extra check would show up in the
        // expected lists.
        if (filters.contains(QLatin1String("--failed"))) {
            CPermMngService service(profile);
            QCOMPARE(service.checkUserPwd("alice", "not-her-password"), -1011);
        }
        got.clear();
        // The placeholders are replaced with the day read at the start of the pass, the same day
        // the check below compares with.
        for (const QJsonValue &row : auditRows(profile, dated(filters, day)))
            got << row.toObject().value(QStringLiteral("action")).toString();
        // The date is the same as at the start, so rows and filter belong to one day and the
        // result stands.
        if (QDate::currentDate() == day)
            break;
    }
    QCOMPARE(got, actions);
}

// "state" is the text after "nothing changed: ". Rows without a setup rely on what the prepared
// store holds already: alice in group 10, enabled, without a lock, a time limit or a limit on
// stations.
void TestPermCtl::idempotent_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("state");
    const QStringList none;
    for (const char *b : kBackends) {
        backendRow(b, "join twice") << none << QStringList{"join", "alice", "10"} << "alice is in group 10 (ops) already";
        backendRow(b, "leave twice") << QStringList{"leave", "alice", "10"} << QStringList{"leave", "alice", "10"}
                                     << "alice is not in group 10";
        backendRow(b, "lock twice") << QStringList{"lock", "alice"} << QStringList{"lock", "alice"}
                                    << "alice is locked until unlocked already";
        // A lock without an end is the stronger one: asking for five minutes does not shorten it.
        backendRow(b, "lock for minutes when locked") << QStringList{"lock", "alice"}
                                                      << QStringList{"lock", "alice", "--minutes", "5"}
                                                      << "alice is locked until unlocked already";
        backendRow(b, "unlock twice") << none << QStringList{"unlock", "alice"}
                                      << "alice is not locked and has no failed logins";
        backendRow(b, "disable twice") << QStringList{"disable", "alice"} << QStringList{"disable", "alice"}
                                       << "alice is disabled already";
        backendRow(b, "enable twice") << none << QStringList{"enable", "alice"} << "alice is enabled already";
        backendRow(b, "display name twice") << QStringList{"display-name", "alice", "Boss"}
                                            << QStringList{"display-name", "alice", "Boss"}
                                            << "the display name of alice is 'Boss'";
        // The same moment written once as two words and once as one. They must compare equal as
        // times, not as text.
        backendRow(b, "valid-until twice") << QStringList{"valid-until", "alice", "2999-01-01", "12:00"}
                                           << QStringList{"valid-until", "alice", "2999-01-01T12:00"}
                                           << QStringLiteral("alice may log in until %1")
                                                  .arg(localText(QDateTime(QDate(2999, 1, 1), QTime(12, 0))));
        backendRow(b, "never when there is no limit") << none << QStringList{"valid-until", "alice", "never"}
                                     << "alice may log in without a time limit";
        // Stations are a set: another order or a repeated name asks for what is there already.
        backendRow(b, "stations in another order") << QStringList{"stations", "alice", "b", "a"}
                                                   << QStringList{"stations", "alice", "a", "b", "a"}
                                                   << "alice may log in at stations a, b";
        backendRow(b, "any station twice") << none << QStringList{"stations", "alice", "any"}
                                           << "alice may log in at any station";
        backendRow(b, "permissions twice") << none << QStringList{"group-permissions", "10", "login"}
                                           << "group 10 (ops) has permissions login";
        backendRow(b, "lift a fallback that is not on") << none << QStringList{"lift-fallback"}
                                                        << "face identification at station test-station is not "
                                                           "refused and counts no unmatched identifications";
    }
}

// A verb whose wanted state holds already succeeds, says so, and writes no
// audit row: running it again answers the same.
void TestPermCtl::idempotent()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, args);
    QFETCH(QString, state);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // The setup must be a real change. If it answered "nothing changed" itself, the runs below
    // would prove nothing about repeating it.
    if (!setup.isEmpty()) {
        const SRun first = permctl(p + setup);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        QVERIFY2(!first.out.startsWith(QLatin1String("nothing changed")), qPrintable(first.out));
    }
    const QByteArray before = m_home->dump(profile, QStringLiteral("users"));
    const int auditBefore = auditRows(profile).size();
    // Twice, because the answer to a repeated call must itself be repeatable and not change
    // anything on the side.
    for (int i = 0; i < 2; ++i) {
        const SRun r = permctl(p + args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("nothing changed: %1\n").arg(state));
        // A repeated call gives no warning either, even in the row with stations that were new at
        // the setup.
        QVERIFY(r.err.isEmpty());
    }
    // The users table must be the same as before. Together with the unchanged audit count this
    // shows that the store was left alone and not rewritten with equal values.
    QCOMPARE(m_home->dump(profile, QStringLiteral("users")), before);
    QCOMPARE(auditRows(profile).size(), auditBefore);
}

// Mistakes an administrator is likely to make, with the beginning of the message. Exit code 1 is
// for a conflict with what the store holds; the rows with 2 are refused for the way they are
// written.
void TestPermCtl::wording_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    for (const char *b : kBackends) {
        backendRow(b, "group name taken") << QStringList{"add-group", "50", "ops"} << 1
                                          << "the group name 'ops' is taken by group 10";
        backendRow(b, "group id taken") << QStringList{"add-group", "10", "other"} << 1 << "group 10 exists already (ops)";
        backendRow(b, "minutes above the range") << QStringList{"lock", "alice", "--minutes", "99999999"} << 2
                                                 << "--minutes wants 1 to 52704000";
        backendRow(b, "minutes zero") << QStringList{"lock", "alice", "--minutes", "0"} << 2
                                      << "--minutes wants 1 to 52704000";
        backendRow(b, "limit zero") << QStringList{"audit", "--limit", "0"} << 2 << "--limit wants 1 to 1000000";
        backendRow(b, "interval zero") << QStringList{"terminal", "alice", "--interval", "0"} << 2
                                       << "--interval wants 1 to 60000";
        backendRow(b, "count negative") << QStringList{"terminal", "alice", "--count", "-1"} << 2
                                        << "--count wants 1 to 2147483647";
        backendRow(b, "group id too large") << QStringList{"join", "alice", "99999999999"} << 2
                                            << "a group id is a number from 1 to 2147483647";
        // The message lists the permissions there are, so a typing mistake can be put right
        // without looking them up.
        backendRow(b, "misspelt permission") << QStringList{"group-permissions", "10", "lgoin"} << 2
                                             << "unknown permission 'lgoin'; the permissions are: login";
        backendRow(b, "misspelt permission at add") << QStringList{"add-group", "30", "x", "--permissions", "lgoin"}
                                                    << 2 << "unknown permission 'lgoin'";
        backendRow(b, "permission with a comma") << QStringList{"group-permissions", "10", "login,report"} << 2
                                                 << "a permission name has no comma";
        backendRow(b, "bad since") << QStringList{"audit", "--since", "last week"} << 2 << "--since wants a local time";
        backendRow(b, "relative without a unit") << QStringList{"audit", "--until", "-7"} << 2
                                                 << "--until wants a local time";
        // An hour without minutes is refused rather than rounded to the full hour.
        backendRow(b, "date without minutes") << QStringList{"valid-until", "alice", "2999-01-01T10"} << 2
                                              << "'2999-01-01T10' is neither a date";
        backendRow(b, "json on the setter") << QStringList{"stations", "alice", "a", "--json"} << 2
                                            << "--json is for the list of stations";
    }
}

// What the store or the parser would say is put in the administrator's
// words: which name is taken, which range a number wants.
void TestPermCtl::wording()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    PREPARE(profile, backend);
    // The groups and their permissions are compared before and after, since most rows try to
    // change one of them.
    const QByteArray before = m_home->dump(profile, QStringLiteral("user_groups"))
        + m_home->dump(profile, QStringLiteral("group_permissions"));
    const SRun r = permctl(QStringList{QStringLiteral("--profile"), profile} + args);
    QCOMPARE(r.exitCode, exitCode);
    // The text must begin with the program's name and the expected words; a longer explanation may
    // follow.
    QVERIFY2(r.err == QStringLiteral("permctl: %1\n").arg(message) || r.err.startsWith(QStringLiteral("permctl: ") + message),
             qPrintable(r.err));
    // Words of the database or the option parser that would show through if their own message were
    // passed on. Upper and lower case are treated alike, because each database writes them its own
    // way.
    for (const char *raw : {"constraint", "UNIQUE", "duplicate key", "Unable to", "not positive"})
        QVERIFY2(!r.err.contains(QLatin1String(raw), Qt::CaseInsensitive), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(m_home->dump(profile, QStringLiteral("user_groups")) + m_home->dump(profile, QStringLiteral("group_permissions")),
             before);
}

// "until" works out the expected time from the clock the test reads, and an empty function means
// no limit. "checkCode" is what alice's right password gives afterwards, and "warning" says
// whether permctl must point out a time that is past.
void TestPermCtl::validUntil_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("when");
    QTest::addColumn<ExpectedTime>("until");
    QTest::addColumn<int>("checkCode");
    QTest::addColumn<bool>("warning");
    // For fixed times the clock does not matter, so the function ignores it and gives back the
    // time it was made with.
    const auto at = [](const QDateTime &time) { return ExpectedTime([time](const QDateTime &) { return time; }); };
    for (const char *b : kBackends) {
        // A day alone lasts to its end, so the limit is the start of tomorrow and alice can still
        // log in today.
        backendRow(b, "today alone lasts to its end")
            << QStringList{"@today"} << ExpectedTime([](const QDateTime &now) { return now.date().addDays(1).startOfDay(); })
            << 0 << false;
        backendRow(b, "date and time as two words") << QStringList{"2999-12-31", "18:00"}
                                                    << at(QDateTime(QDate(2999, 12, 31), QTime(18, 0))) << 0 << false;
        backendRow(b, "date and time in one") << QStringList{"2999-12-31T18:00:30"}
                                              << at(QDateTime(QDate(2999, 12, 31), QTime(18, 0, 30))) << 0 << false;
        // 1 January alone means the first moment of 2 January. It is accepted although it is past,
        // but with a warning, and the service then finds the account expired.
        backendRow(b, "a past date warns") << QStringList{"2000-01-01"} << at(QDate(2000, 1, 2).startOfDay()) << -1012
                                           << true;
        backendRow(b, "a past time warns") << QStringList{"2000-01-01", "08:00"}
                                           << at(QDateTime(QDate(2000, 1, 1), QTime(8, 0))) << -1012 << true;
        backendRow(b, "never") << QStringList{"never"} << ExpectedTime() << 0 << false;
    }
}

void TestPermCtl::validUntil()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, when);
    QFETCH(ExpectedTime, until);
    QFETCH(int, checkCode);
    QFETCH(bool, warning);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // The row for "never" first sets a limit in the past. Only then do a null validUntil and an
    // accepted password show that the limit was really taken away.
    if (!until)
        PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice"), QStringLiteral("2000-01-01")});
    // Read once: the expected limit and the dates put into the arguments both come from this one
    // reading, so they cannot fall on different days.
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime limit = until ? until(before) : QDateTime();
    const QStringList args = dated(when, before.date());
    const SRun r = permctl(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice")} + args);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Only a date by itself is explained as the end of that day. Such a row has one argument of
    // exactly 10 characters, as in 2000-01-01; "never" is shorter and a date with a time is
    // longer.
    QCOMPARE(r.out.contains(QLatin1String(", the end of ")), args.size() == 1 && args.first().size() == 10);
    const SRun shown = permctl(p + QStringList{QStringLiteral("show"), QStringLiteral("alice"), QStringLiteral("--json")});
    const QJsonValue validUntil = QJsonDocument::fromJson(shown.out.toUtf8()).object().value(QStringLiteral("validUntil"));
    // The JSON gives UTC whatever the local zone, so the expected time is converted before it is
    // compared.
    if (limit.isValid())
        QCOMPARE(validUntil.toString(), limit.toUTC().toString(Qt::ISODate));
    else
        QVERIFY(validUntil.isNull());
    CPermMngService service(profile);
    const int code = service.checkUserPwd("alice", kAlicePassword);
    // A limit still to come when the row began (today's end) may have passed
    // before permctl or the service read the clock: expired is right then too.
    const bool limitCame = limit.isValid() && limit > before && limit <= QDateTime::currentDateTime();
    const bool warned = r.err.contains(QLatin1String("permctl: warning: "));
    QVERIFY2(warned == warning || (limitCame && warned), qPrintable(r.err));
    QVERIFY2(code == checkCode || (limitCame && code == -1012), qPrintable(QString::number(code)));
}

void TestPermCtl::liftFallback_data()
{
    CServiceHome::backendRows();
}

// After too many unmatched identifications a station refuses face
// identification; lift-fallback lets it start again, once.
void TestPermCtl::liftFallback()
{
    QFETCH(QString, backend);
    // A limit of 2 lets two unmatched identifications bring the station to its refusal.
    PREPARE(profile, backend, QVariantMap{{QStringLiteral("identify_unmatched_limit"), 2}});
    const QStringList p = {QStringLiteral("--profile"), profile};
    const QString station = QLatin1String(CServiceHome::kStation);
    // The counting is done on the store directly, as there is no camera in the test. permctl opens
    // the same store from its own process.
    CPermStore store(profile, QStringLiteral("test"));
    QVERIFY(store.open());
    CFaceFallback fallback(store);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The first call only counts; the second reaches the limit of 2 and starts the refusal. Both
    // use the same moment, so the test does not depend on its own speed.
    QVERIFY(fallback.countUnmatched(station, now, 2, 300));
    QVERIFY(fallback.countUnmatched(station, now, 2, 300));
    qint64 until = 0;
    // The return value says only that the store could be read. The answer is in "until": a time to
    // come while refused, and 0 when not.
    QVERIFY(fallback.refusedUntil(station, until));
    QVERIFY(until > now);
    // The store knows only this one station, so the first entry is the right one. It must show the
    // count as well as the time the refusal ends.
    SRun r = permctl(p + QStringList{QStringLiteral("stations"), QStringLiteral("--json")});
    const QJsonObject shown = QJsonDocument::fromJson(r.out.toUtf8()).array().first().toObject();
    QCOMPARE(shown.value(QStringLiteral("name")).toString(), station);
    QCOMPARE(shown.value(QStringLiteral("faceUnmatched")).toInt(), 2);
    QVERIFY(!shown.value(QStringLiteral("faceRefusedUntil")).isNull());

    r = permctl(p + QStringList{QStringLiteral("lift-fallback")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith(QStringLiteral("face identification at station %1 may start again").arg(station)),
             qPrintable(r.out));
    // Asked through the object that existed before the change, so permctl's write must be visible
    // to a program that is already running.
    QVERIFY(fallback.refusedUntil(station, until));
    QCOMPARE(until, qint64(0));
    const QJsonArray rows = auditRows(profile, {QStringLiteral("--action"), QStringLiteral("lift-fallback")});
    QCOMPARE(rows.size(), 1);
    // The note records how many failures were wiped out, since the count itself is gone
    // afterwards.
    QVERIFY(rows.first().toObject().value(QStringLiteral("note")).toString().contains(QLatin1String("2 unmatched")));

    // With nothing left to lift the verb changes nothing and adds no second audit row.
    r = permctl(p + QStringList{QStringLiteral("lift-fallback")});
    QVERIFY(r.out.startsWith(QLatin1String("nothing changed: ")));
    QCOMPARE(auditRows(profile, {QStringLiteral("--action"), QStringLiteral("lift-fallback")}).size(), 1);
}

// Small or capital letters and the full word all count as yes. A bare return takes the default,
// which the N in [y/N] shows to be no, and ends with 1 like a plain no.
void TestPermCtl::confirmOnTerminal_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("yes") << QByteArray("y") << 0;
    QTest::newRow("yes in full") << QByteArray("YES") << 0;
    QTest::newRow("no") << QByteArray("n") << 1;
    QTest::newRow("just return") << QByteArray() << 1;
}

// On a terminal a destructive verb asks, and goes on only on yes.
void TestPermCtl::confirmOnTerminal()
{
#if defined(Q_OS_UNIX)
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    // One store is enough, because the question is asked before the store matters.
    PREPARE(profile, QStringLiteral("sqlite"));
    CPseudoTerminal tty;
    QVERIFY(tty.start(QStringLiteral(PERMCTL), {QStringLiteral("--profile"), profile, QStringLiteral("remove-user"),
                                                QStringLiteral("alice")},
                      m_home->processEnvironment()));
    // The question names the user and what goes with the account. It is matched word for word, so
    // that the answer is typed only after it has appeared in full.
    const QByteArray question = "Remove user alice with its memberships and sessions? [y/N] ";
    QVERIFY2(tty.waitFor(question, 1, 30000), tty.transcript().constData());
    // The line end is added here, so the empty answer becomes a bare return.
    QVERIFY(tty.type(answer + '\n'));
    QVERIFY(tty.waitForExit(30000));
    QVERIFY(tty.exitedNormally());
    QCOMPARE(tty.exitCode(), exitCode);
    // Looks into the store from a second run instead of trusting the exit code of the first.
    const bool removed = !permctl({QStringLiteral("--profile"), profile, QStringLiteral("users")})
                              .out.contains(QLatin1String("alice\t"));
    QCOMPARE(removed, exitCode == 0);
    QCOMPARE(tty.transcript().contains("not confirmed: nothing was changed"), exitCode != 0);
#else
    QSKIP("the pseudo-terminal is POSIX only");
#endif
}

// "code" is what the caller gets, "reason" what the trail shows, and "whyNot" what show says about
// alice. The last is empty for a wrong password and for an unknown user, because nothing about her
// account keeps her out.
void TestPermCtl::reasons_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("name");   // the name of the failing check
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason"); // @lock: the end of alice's lock, @valid: of her validity
    QTest::addColumn<QString>("whyNot"); // what show says; empty: nothing of the account
    const QString pw = QLatin1String(kAlicePassword);
    for (const char *b : kBackends) {
        backendRow(b, "wrong password") << QStringList() << "alice" << "wrong-one" << -1011 << "wrong password"
                                        << "";
        backendRow(b, "unknown user") << QStringList() << "nobody" << pw << -1006 << "unknown user" << "";
        backendRow(b, "locked for a time") << QStringList{"lock", "alice", "--minutes", "30"} << "alice" << pw
                                           << -1013 << "locked until @lock" << "locked until @lock";
        backendRow(b, "locked until unlocked") << QStringList{"lock", "alice"} << "alice" << pw << -1013
                                               << "locked until unlocked" << "locked until unlocked";
        // This row and the next share -1012 but differ in their reason, which is the only place
        // where an administrator can tell them apart.
        backendRow(b, "disabled") << QStringList{"disable", "alice"} << "alice" << pw << -1012 << "disabled"
                                  << "disabled";
        backendRow(b, "expired") << QStringList{"valid-until", "alice", "2000-01-01"} << "alice" << pw << -1012
                                 << "expired (valid until @valid)" << "expired (valid until @valid)";
        backendRow(b, "elsewhere only") << QStringList{"stations", "alice", "elsewhere", "--new"} << "alice" << pw
                                        << -1010 << "not allowed at this station"
                                        << "not allowed at this station (test-station)";
    }
}

// A refusal shows in words beside its code; disabled and expired, one code
// to the caller, are told apart; --failed shows the refusals only; show
// says why the user cannot log in now.
void TestPermCtl::reasons()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, setup);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(QString, whyNot);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    CPermMngService service(profile);
    // An accepted check comes first, so the trail holds a row that --failed has to leave out.
    QCOMPARE(service.checkUserPwd("alice", kAlicePassword), 0);
    if (!setup.isEmpty())
        PERMCTL_OK(p + setup);
    QCOMPARE(service.checkUserPwd(name.toStdString(), password.toStdString()), code);

    SRun r = permctl(p + QStringList{QStringLiteral("show"), QStringLiteral("alice"), QStringLiteral("--json")});
    const QJsonObject shown = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // JSON gives the time in UTC while the reason uses local time with its offset, so the field is
    // converted. Taking it from show avoids guessing when exactly the lock began. A field that is
    // null turns into empty text, which is harmless, as its row has no placeholder to fill.
    const auto local = [&](const char *field) {
        return localText(QDateTime::fromString(shown.value(QLatin1String(field)).toString(), Qt::ISODate).toLocalTime());
    };
    reason.replace(QStringLiteral("@lock"), local("lockedUntil")).replace(QStringLiteral("@valid"), local("validUntil"));
    whyNot.replace(QStringLiteral("@lock"), local("lockedUntil")).replace(QStringLiteral("@valid"), local("validUntil"));

    const QJsonArray failed = auditRows(profile, {QStringLiteral("--failed")});
    // Exactly one row: neither the accepted check nor the changes made by permctl count as failed.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().toObject().value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(failed.first().toObject().value(QStringLiteral("reason")).toString(), reason);
    r = permctl(p + QStringList{QStringLiteral("audit"), QStringLiteral("--failed")});
    // The text form carries the code and the reason side by side, and the two line ends below are
    // its header and the one refusal.
    QVERIFY2(r.out.contains(QStringLiteral("\tcheck\t%1\t%2\t").arg(code).arg(reason)), qPrintable(r.out));
    QCOMPARE(r.out.count(QLatin1Char('\n')), 2);
    // The accepted check before shows its meaning too; a change has none.
    r = permctl(p + QStringList{QStringLiteral("audit")});
    QVERIFY2(r.out.contains(QLatin1String("\tcheck\t0\taccepted\t")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QLatin1String("\tadd-user\t0\t-\t")), qPrintable(r.out));

    const QJsonArray because = shown.value(QStringLiteral("cannotLogInBecause")).toArray();
    // The short answer and the list of reasons must agree: alice can log in exactly when the list
    // is empty. Each row gives her a single obstacle, so the list has at most one entry.
    QCOMPARE(shown.value(QStringLiteral("canLogIn")).toBool(), whyNot.isEmpty());
    QCOMPARE(because.size(), whyNot.isEmpty() ? 0 : 1);
    if (!whyNot.isEmpty())
        QCOMPARE(because.first().toString(), whyNot);
}

void TestPermCtl::relativeDates_data()
{
    QTest::addColumn<QStringList>("when");
    QTest::addColumn<ExpectedTime>("until");
    // Whether until takes the UTC clock rather than the local one.
    QTest::addColumn<bool>("utc");
    const auto at = [](const QDateTime &time) { return ExpectedTime([time](const QDateTime &) { return time; }); };
    // Days are counted on the calendar, so the time of day stays the same across a change to or
    // from summer time, when a day is 23 or 25 hours long.
    const auto days = [](int n) { return ExpectedTime([n](const QDateTime &now) { return now.addDays(n); }); };
    // Hours and minutes are spans from the UTC clock: on Windows this
    // process's wall time comes from the system's zone, while Qt converts it
    // with the TZ set above, so a local reading is no span's start there.
    const auto seconds = [](qint64 n) { return ExpectedTime([n](const QDateTime &now) { return now.addSecs(n); }); };
    // A day in words means its end, just as a date does. "today" ends at the start of tomorrow,
    // "tomorrow" two midnights from now, and "yesterday" at the midnight that began today.
    QTest::newRow("today") << QStringList{"today"}
                           << ExpectedTime([](const QDateTime &now) { return now.date().addDays(1).startOfDay(); }) << false;
    QTest::newRow("tomorrow") << QStringList{"tomorrow"}
                              << ExpectedTime([](const QDateTime &now) { return now.date().addDays(2).startOfDay(); }) << false;
    QTest::newRow("yesterday") << QStringList{"yesterday"}
                               << ExpectedTime([](const QDateTime &now) { return now.date().startOfDay(); }) << false;
    QTest::newRow("today at a time") << QStringList{"today", "23:59"}
                                     << ExpectedTime([](const QDateTime &now) { return QDateTime(now.date(), QTime(23, 59)); }) << false;
    QTest::newRow("in 90 days") << QStringList{"+90d"} << days(90) << false;
    // After -- a time from the past is no option.
    QTest::newRow("a week ago") << QStringList{"--", "-7d"} << days(-7) << false;
    QTest::newRow("in 2 weeks") << QStringList{"+2w"} << days(14) << false;
    QTest::newRow("in 36 hours") << QStringList{"+36h"} << seconds(36 * 3600) << true;
    QTest::newRow("in 45 minutes") << QStringList{"+45m"} << seconds(45 * 60) << true;
    // Noon at five hours ahead of UTC is 07:00 UTC. An offset in the text must win over the local
    // zone.
    QTest::newRow("with an offset") << QStringList{"2999-06-30T12:00:00+05:00"}
                                    << at(QDateTime(QDate(2999, 6, 30), QTime(7, 0), Qt::UTC)) << false;
    QTest::newRow("in UTC") << QStringList{"2999-06-30T12:00:00Z"} << at(QDateTime(QDate(2999, 6, 30), QTime(12, 0), Qt::UTC)) << false;
}

// Days in words and times from now, as valid-until and every time option
// take them: JSON gives UTC, text the local time with its offset.
void TestPermCtl::relativeDates()
{
    QFETCH(QStringList, when);
    QFETCH(ExpectedTime, until);
    QFETCH(bool, utc);
    PREPARE(profile, QStringLiteral("sqlite"));
    const QStringList p = {QStringLiteral("--profile"), profile};
    // Both readings around the run have to use the same clock as the row's function, or the bounds
    // would be off by the zone's offset.
    const auto clock = [utc] { return utc ? QDateTime::currentDateTimeUtc() : QDateTime::currentDateTime(); };
    const QDateTime before = clock();
    SRun r = permctl(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("alice")} + when);
    const QDateTime after = clock();
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const bool warned = r.err.contains(QLatin1String("is past"));
    r = permctl(p + QStringList{QStringLiteral("show"), QStringLiteral("alice"), QStringLiteral("--json")});
    const QString json = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("validUntil")).toString();
    QVERIFY2(json.endsWith(QLatin1Char('Z')), qPrintable(json));
    const QDateTime got = QDateTime::fromString(json, Qt::ISODate);
    // permctl read its clock between before and after, and keeps whole
    // seconds: its time lies between theirs, on either side of a midnight or
    // an hour that came meanwhile.
    QVERIFY2(got.toSecsSinceEpoch() >= until(before).toSecsSinceEpoch()
                 && got.toSecsSinceEpoch() <= until(after).toSecsSinceEpoch(),
             qPrintable(json));
    // A time at or before the first reading was past when permctl looked, so it must have warned.
    // One after the second reading was still to come, so it must not have. In between, either
    // answer is right.
    if (got <= before)
        QVERIFY2(warned, qPrintable(json));
    else if (got > after)
        QVERIFY2(!warned, qPrintable(json));
    // The text form gives the same moment as the JSON, in local time. The pattern below makes sure
    // that a numeric offset follows it and not a bare time or a Z.
    r = permctl(p + QStringList{QStringLiteral("show"), QStringLiteral("alice")});
    QVERIFY2(r.out.contains(QStringLiteral("validUntil: %1\n").arg(localText(got.toLocalTime()))), qPrintable(r.out));
    QVERIFY(QRegularExpression(QStringLiteral("validUntil: \\S+[+-]\\d\\d:\\d\\d\n")).match(r.out).hasMatch());
}

// "said" is the complete standard output and also the audit note. "warning" is only the beginning
// of the text on standard error, as a lock for minutes ends at a time the row cannot know.
void TestPermCtl::passwdLocked_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::addColumn<int>("checkCode");
    const QString none;
    for (const char *b : kBackends) {
        backendRow(b, "locked stays locked") << QStringList{"lock", "alice"} << false << "set the password of alice"
                                             << "alice stays locked until unlocked: passwd --unlock or unlock lifts the lock"
                                             << -1013;
        backendRow(b, "locked for a time stays locked") << QStringList{"lock", "alice", "--minutes", "30"} << false
                                                        << "set the password of alice" << "alice stays locked until "
                                                        << -1013;
        backendRow(b, "unlock with the password") << QStringList{"lock", "alice"} << true
                                                  << "set the password of alice and unlocked it" << none << 0;
        // Nothing is locked in this row: the test makes one failed login first, so --unlock has a
        // count to clear and must say how many.
        backendRow(b, "unlock clears failures") << QStringList() << true
                                                << "set the password of alice, cleared 1 failed logins" << none << 0;
        backendRow(b, "not locked") << QStringList() << false << "set the password of alice" << none << 0;
    }
}

// A new password does not lift a lock without being asked: passwd says the
// user stays locked, and --unlock lifts it in the same change.
void TestPermCtl::passwdLocked()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, setup);
    QFETCH(bool, unlock);
    QFETCH(QString, said);
    QFETCH(QString, warning);
    QFETCH(int, checkCode);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    CPermMngService service(profile);
    // Only the row that clears failures has no setup and asks for --unlock. The wrong password
    // gives it the single failure its text mentions.
    if (setup.isEmpty() && unlock)
        QCOMPARE(service.checkUserPwd("alice", "wrong-one"), -1011);
    if (!setup.isEmpty())
        PERMCTL_OK(p + setup);
    QStringList args = p + QStringList{QStringLiteral("passwd"), QStringLiteral("alice"), QStringLiteral("--password-stdin")};
    if (unlock)
        args << QStringLiteral("--unlock");
    const SRun r = permctl(args, "new-password-1\n");
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, said + QLatin1Char('\n'));
    // Without a warning standard error must be completely empty, so that a warning about a lock
    // that is not there would be noticed.
    if (warning.isEmpty())
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    else
        QVERIFY2(r.err.startsWith(QStringLiteral("permctl: warning: ") + warning), qPrintable(r.err));
    QCOMPARE(auditRows(profile, {QStringLiteral("--action"), QStringLiteral("passwd")}).last().toObject()
                 .value(QStringLiteral("note")).toString(),
             said);
    // -1013 shows that the lock outlived the new password; 0 shows both that it was lifted and
    // that the new password works.
    QCOMPARE(service.checkUserPwd("alice", "new-password-1"), checkCode);
}

// "warned" names the stations that must be pointed out. In the row with the typing mistake one
// name is known and the other is not, so the warning must pick out the right one.
void TestPermCtl::unseenStation_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("stations");
    QTest::addColumn<QStringList>("warned");
    for (const char *b : kBackends) {
        backendRow(b, "this station") << QStringList{"test-station"} << QStringList();
        backendRow(b, "a typo") << QStringList{"test-station", "tset-station"} << QStringList{"tset-station"};
        backendRow(b, "a new one, meant") << QStringList{"ws-new", "--new"} << QStringList();
        backendRow(b, "named for another user") << QStringList{"ws-bob"} << QStringList();
    }
}

// A station the store has never seen is set with a warning that names it,
// unless --new says it is meant.
void TestPermCtl::unseenStation()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, stations);
    QFETCH(QStringList, warned);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // bob makes ws-bob known to the store: a station that some user is allowed at counts as seen,
    // even if nobody has logged in there.
    PERMCTL_OK(p + QStringList{QStringLiteral("add-user"), QStringLiteral("bob"), QStringLiteral("--no-password")});
    PERMCTL_OK(p + QStringList{QStringLiteral("stations"), QStringLiteral("bob"), QStringLiteral("ws-bob"),
                               QStringLiteral("--new")});
    const SRun r = permctl(p + QStringList{QStringLiteral("stations"), QStringLiteral("alice")} + stations);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // One warning for each unknown station, and none for the others.
    QCOMPARE(r.err.count(QLatin1String("permctl: warning: ")), warned.size());
    for (const QString &name : warned)
        QVERIFY2(r.err.contains(QStringLiteral("never seen a station '%1'").arg(name)), qPrintable(r.err));
    // Drops the options from the row, keeping the entries that do not begin with a dash, and sorts
    // the names as the listing does.
    QStringList set = stations.filter(QRegularExpression(QStringLiteral("^[^-]")));
    set.sort();
    // The stations are set in spite of the warning. It informs and does not refuse.
    QVERIFY2(permctl(p + QStringList{QStringLiteral("users")}).out.contains(QStringLiteral("\t%1\t").arg(set.join(QLatin1Char(',')))),
             qPrintable(set.join(QLatin1Char(','))));
}

// The accounts end in 3 and in 30 days, and the spans lie well to either side: 14 days takes in
// only the first, 5 weeks and 40 days take in both, and an hour neither. A few minutes of test
// time cannot change a result.
void TestPermCtl::expiring_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("within");
    QTest::addColumn<QStringList>("users"); // in the list, by login
    for (const char *b : kBackends) {
        backendRow(b, "14 days") << "14d" << QStringList{"in3days"};
        backendRow(b, "with a sign") << "+14d" << QStringList{"in3days"};
        backendRow(b, "5 weeks") << "5w" << QStringList{"in3days", "in30days"};
        backendRow(b, "a date") << QDate::currentDate().addDays(40).toString(Qt::ISODate)
                                << QStringList{"in3days", "in30days"};
        backendRow(b, "an hour") << "1h" << QStringList();
    }
}

// users --expiring lists the accounts whose validity ends between now and
// then: not those without a limit, nor those expired already.
void TestPermCtl::expiring()
{
    QFETCH(QString, backend);
    QFETCH(QString, within);
    QFETCH(QStringList, users);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // Together with alice, who has no limit, these give each kind of account the filter must tell
    // apart.
    for (const char *login : {"in3days", "in30days", "expired"})
        PERMCTL_OK(p + QStringList{QStringLiteral("add-user"), QLatin1String(login), QStringLiteral("--no-password")});
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("in3days"), QStringLiteral("+3d")});
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("in30days"), QStringLiteral("+30d")});
    // A validity that is already past is accepted, with exit code 0. This account must not appear
    // in any of the lists.
    PERMCTL_OK(p + QStringList{QStringLiteral("valid-until"), QStringLiteral("expired"), QStringLiteral("yesterday")});
    SRun r = permctl(p + QStringList{QStringLiteral("users"), QStringLiteral("--expiring"), within, QStringLiteral("--json")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList got;
    for (const QJsonValue &u : QJsonDocument::fromJson(r.out.toUtf8()).array())
        got << u.toObject().value(QStringLiteral("login")).toString();
    QCOMPARE(got, users);
    // A span that ends in the past could match nothing, so it is refused as a usage error instead
    // of giving an empty list.
    r = permctl(p + QStringList{QStringLiteral("users"), QStringLiteral("--expiring"), QStringLiteral("-3d")});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QLatin1String("--expiring wants a time to come")), qPrintable(r.err));
}

// "said" is the full standard output where the exit code is 0 and the full error text otherwise.
// The answers name the group by its id even when it was given by name, which shows that the name
// was looked up.
void TestPermCtl::groupsByName_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output, or error
    for (const char *b : kBackends) {
        backendRow(b, "join by name") << QStringList{"join", "alice", "view"} << 0 << "alice joined group 20 (view)";
        backendRow(b, "join by name again") << QStringList{"join", "alice", "ops"} << 0
                                            << "nothing changed: alice is in group 10 (ops) already";
        backendRow(b, "leave by name") << QStringList{"leave", "alice", "ops"} << 0 << "alice left group 10";
        backendRow(b, "permissions by name") << QStringList{"group-permissions", "view", "login"} << 0
                                             << "group 20 (view) now has permissions login";
        backendRow(b, "remove by name") << QStringList{"remove-group", "view", "--yes"} << 0
                                        << "removed group 20 (view) and its memberships";
        backendRow(b, "unknown name") << QStringList{"join", "alice", "viwe"} << 1 << "no group named 'viwe'";
        backendRow(b, "leave an unknown name") << QStringList{"leave", "alice", "viwe"} << 1 << "no group named 'viwe'";
        // A word made of digits is taken as an id and never looked up as a name, so the error
        // speaks of group 77 and not of a group named so.
        backendRow(b, "digits are an id") << QStringList{"join", "alice", "77"} << 1 << "no group 77";
    }
}

// Wherever a group is named, its id or its name will do.
void TestPermCtl::groupsByName()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    PERMCTL_OK(p + QStringList{QStringLiteral("add-group"), QStringLiteral("20"), QStringLiteral("view")});
    const SRun r = permctl(p + args);
    QCOMPARE(r.exitCode, exitCode);
    // Compared as a whole, so that an extra line on the channel, such as a warning beside the
    // result, would be found too.
    if (exitCode == 0)
        QCOMPARE(r.out, said + QLatin1Char('\n'));
    else
        QCOMPARE(r.err, QStringLiteral("permctl: %1\n").arg(said));
}

void TestPermCtl::sessions_data()
{
    CServiceHome::backendRows();
}

// sessions lists who is logged in where; logout ends a session, so that
// the next login there opens a new one.
void TestPermCtl::sessions()
{
    QFETCH(QString, backend);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    const QString station = QLatin1String(CServiceHome::kStation);
    CPermMngService service(profile);
    // The fourth argument asks for a session of 60 minutes, as the expiry check below bears out.
    // The first login opens it and gives 0; the second finds it open and gives 2.
    QCOMPARE(service.userLogin("alice", kAlicePassword, 10, 60, "", false), 0);
    QCOMPARE(service.userLogin("alice", kAlicePassword, 10, 60, "", false), 2);

    SRun r = permctl(p + QStringList{QStringLiteral("sessions"), QStringLiteral("alice"), QStringLiteral("--json")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QJsonArray open = QJsonDocument::fromJson(r.out.toUtf8()).array();
    // The second login did not add a session beside the first.
    QCOMPARE(open.size(), 1);
    const QJsonObject session = open.first().toObject();
    QStringList keys = session.keys();
    // The keys come sorted from QJsonObject, so the expected list is written in alphabetical
    // order.
    QCOMPARE(keys, (QStringList{"expires", "group", "groupId", "login", "started", "station"}));
    QCOMPARE(session.value(QStringLiteral("station")).toString(), station);
    QCOMPARE(session.value(QStringLiteral("group")).toString(), QStringLiteral("ops"));
    const qint64 expires = QDateTime::fromString(session.value(QStringLiteral("expires")).toString(), Qt::ISODate)
                               .toSecsSinceEpoch();
    // 60 minutes are 3600 seconds from the login. Two minutes of leeway cover the time the test
    // itself takes.
    QVERIFY(qAbs(expires - QDateTime::currentSecsSinceEpoch() - 3600) < 120);
    r = permctl(p + QStringList{QStringLiteral("sessions")});
    QVERIFY2(r.out.contains(QStringLiteral("alice\t%1\t10:ops\t").arg(station)), qPrintable(r.out));

    // The session is at this station, so naming another one ends nothing and is no error.
    r = permctl(p + QStringList{QStringLiteral("logout"), QStringLiteral("alice"), QStringLiteral("elsewhere")});
    QCOMPARE(r.out, QStringLiteral("nothing changed: alice has no open session at station elsewhere\n"));
    // Without a station the verb ends the user's sessions wherever they are and names the place.
    r = permctl(p + QStringList{QStringLiteral("logout"), QStringLiteral("alice")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("ended the session of alice at %1\n").arg(station));
    QCOMPARE(auditRows(profile, {QStringLiteral("--action"), QStringLiteral("logout")}).size(), 1);
    r = permctl(p + QStringList{QStringLiteral("sessions"), QStringLiteral("--json")});
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
    r = permctl(p + QStringList{QStringLiteral("logout"), QStringLiteral("alice")});
    QCOMPARE(r.out, QStringLiteral("nothing changed: alice has no open session at any station\n"));
    // 0 and not 2: the old session is really gone and a new one was opened.
    QCOMPARE(service.userLogin("alice", kAlicePassword, 10, 60, "", false), 0);
    // The last login stays.
    r = permctl(p + QStringList{QStringLiteral("show"), QStringLiteral("alice"), QStringLiteral("--json")});
    QVERIFY(!QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("lastLogin")).isNull());
}

void TestPermCtl::importRoundTrip_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("fresh"); // into a new store, else back into the changed one
    for (const char *b : kBackends) {
        backendRow(b, "back into the changed store") << false;
        backendRow(b, "into a new store") << true;
    }
}

// What users --json exported, imported, gives the same users again: into
// the store it came from after changes, or into a new one, where the users
// come without their passwords.
void TestPermCtl::importRoundTrip()
{
    QFETCH(QString, backend);
    QFETCH(bool, fresh);
    PREPARE(profile, backend);
    // Not const, because the branch for a new store points it at the other profile, and every call
    // after that goes there.
    QStringList p = {QStringLiteral("--profile"), profile};
    // Gives bob a value in each field that can be changed: display name, two groups, stations, a
    // validity and a lock. carol is disabled and has no group, so the empty case is in the file as
    // well.
    const QList<QStringList> setup = {
        {"add-group", "20", "view"},
        {"add-user", "bob", "--no-password", "--display", "Bob B"},
        {"join", "bob", "20"},
        {"join", "bob", "10"},
        {"stations", "bob", "ws-1", "ws-2", "--new"},
        {"valid-until", "bob", "2999-01-01"},
        {"lock", "bob"},
        {"add-user", "carol", "--no-password"},
        {"disable", "carol"},
    };
    for (const QStringList &args : setup)
        PERMCTL_OK(p + args);
    SRun r = permctl(p + QStringList{QStringLiteral("users"), QStringLiteral("--json")});
    const QByteArray exported = r.out.toUtf8();
    // The hash of the row's tag gives each row a file of its own. It is closed below before
    // permctl reads it, as the data could still be in the buffer otherwise.
    const QString file = m_home->path() + QStringLiteral("/users-%1.json").arg(qHash(QTest::currentDataTag()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(exported);
    out.close();

    QJsonArray expected = QJsonDocument::fromJson(exported).array();
    if (fresh) {
        const QString other = m_home->addProfile(backend);
        QVERIFY(!other.isEmpty());
        p = QStringList{QStringLiteral("--profile"), other};
        PERMCTL_OK(p + QStringList{QStringLiteral("init")});
        // Only group 10 is made, so the import has to add group 20 itself, which is the one added
        // group in its summary.
        PERMCTL_OK(p + QStringList{QStringLiteral("add-group"), QStringLiteral("10"), QStringLiteral("ops")});
        // An export holds no passwords, so in a new store alice cannot have one. The two fields
        // that depend on it change, and everything else must come back as it was. Values in a
        // QJsonArray are copies, which is why each object is put back after the change.
        for (int i = 0; i < expected.size(); ++i) {
            QJsonObject user = expected.at(i).toObject();
            user.insert(QStringLiteral("hasPassword"), false);
            user.insert(QStringLiteral("active"), false);
            expected.replace(i, user);
        }
    } else {
        // Every user differs from the file afterwards, in membership, state, name, stations, lock
        // or validity. That makes the expected summary 3 updated and 0 unchanged.
        const QList<QStringList> changes = {
            {"disable", "alice"}, {"leave", "alice", "10"},   {"display-name", "bob", "Robert"},
            {"stations", "bob", "any"}, {"unlock", "bob"}, {"valid-until", "bob", "never"},
            {"enable", "carol"}, {"join", "carol", "20"},
        };
        for (const QStringList &args : changes)
            PERMCTL_OK(p + args);
    }
    // The trial run must succeed and say that it changed nothing. The listing after it still
    // differs from the export, which proves it.
    r = permctl(p + QStringList{QStringLiteral("import"), file, QStringLiteral("--dry-run")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.endsWith(QLatin1String("; nothing was changed\n")), qPrintable(r.out));
    QVERIFY(QJsonDocument::fromJson(permctl(p + QStringList{QStringLiteral("users"), QStringLiteral("--json")}).out.toUtf8())
                .array()
            != expected);
    r = permctl(p + QStringList{QStringLiteral("import"), file});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, fresh ? QStringLiteral("imported %1: 3 users added (without a password), 0 updated, 0 unchanged, "
                                           "1 groups added\n").arg(file)
                          : QStringLiteral("imported %1: 0 users added (without a password), 3 updated, 0 unchanged, "
                                           "0 groups added\n").arg(file));
    r = permctl(p + QStringList{QStringLiteral("users"), QStringLiteral("--json")});
    // Compares the complete list, so a field that the import forgets is found without being named
    // here.
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array(), expected);
    // A second import of the same file finds every user as wanted and reports that nothing
    // changed.
    r = permctl(p + QStringList{QStringLiteral("import"), file});
    QVERIFY2(r.out.startsWith(QLatin1String("nothing changed: the 3 users of ")), qPrintable(r.out));
}

void TestPermCtl::importRejects_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    const QByteArray good = "  {\n    \"login\": \"new1\"\n  },\n";
    for (const char *b : kBackends) {
        backendRow(b, "json: a bad time") << QByteArray("[\n" + good + "  {\n    \"login\": \"new2\",\n"
                                                        "    \"validUntil\": \"soon\"\n  }\n]\n")
                                          << "line 5: validUntil is neither a time nor null";
        backendRow(b, "json: an unknown field") << QByteArray("[\n" + good + "  {\"login\": \"new2\", \"lgoin\": 1}\n]\n")
                                                << "line 5: unknown field 'lgoin'";
        backendRow(b, "json: a login twice") << QByteArray("[\n" + good + good + "  {\"login\": \"x\"}\n]\n")
                                             << "line 5: user 'new1' is in the file twice";
        backendRow(b, "json: an unknown group") << QByteArray("[\n" + good + "  {\"login\": \"new2\", \"groups\": [{\"name\": \"opz\"}]}\n]\n")
                                                << "line 5: no group named 'opz' (give its id too to add it)";
        // When both id and name are given they must agree. A file from another store could
        // otherwise put users into a different group that happens to have the same id.
        backendRow(b, "json: a group named otherwise") << QByteArray("[\n" + good + "  {\"login\": \"new2\", \"groups\": [{\"id\": 10, \"name\": \"x\"}]}\n]\n")
                                                       << "line 5: group 10 is 'ops', not 'x'";
        backendRow(b, "json: not JSON") << QByteArray("[\n" + good + "  {\"login\": new2}\n]\n")
                                        << "line 5: not JSON";
        backendRow(b, "csv: a bad flag") << QByteArray("login,disabled\nnew1,no\nnew2,perhaps\n")
                                         << "line 3: 'perhaps' is no value for disabled";
        backendRow(b, "csv: a field too many") << QByteArray("login,display\nnew1,N\nnew2,N,extra\n")
                                               << "line 3: 3 fields where the header has 2";
        backendRow(b, "csv: a quote left open") << QByteArray("login,display\nnew1,\"N\n1\"\nnew2,\"N\n")
                                                << "line 4: a quote is not closed";
        backendRow(b, "csv: an unknown column") << QByteArray("login,role\nnew1,x\n")
                                                << "line 1: unknown or repeated column 'role'";
    }
}

// One wrong row refuses the whole file, named by its line: nothing of the
// rows before it is imported.
void TestPermCtl::importRejects()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    const QString path = m_home->path() + QStringLiteral("/reject-%1").arg(qHash(QTest::currentDataTag()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    const QByteArray before = m_home->dump(profile, QStringLiteral("users"));
    const int auditBefore = auditRows(profile).size();
    // The trial run comes first and must find the same mistake with the same words, so that it can
    // be relied on before the real import.
    for (const QStringList &dry : {QStringList{QStringLiteral("--dry-run")}, QStringList()}) {
        const SRun r = permctl(p + QStringList{QStringLiteral("import"), path} + dry);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("permctl: %1: %2").arg(path, error)), qPrintable(r.err));
        QVERIFY2(r.err.endsWith(QLatin1String("; nothing was imported\n")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }
    // Neither the user that was right nor any audit row may be left over. The group rows count
    // too: a refusal late in the file must undo all that came before it.
    QCOMPARE(m_home->dump(profile, QStringLiteral("users")), before);
    QCOMPARE(auditRows(profile).size(), auditBefore);
}

// "users" is the whole listing after its header, so it also shows the fields that the file does
// not mention.
void TestPermCtl::importPartial_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("users"); // as users lists them, after the header
    for (const char *b : kBackends) {
        // alice gets a new display name and keeps her group and password. bob is not in the store,
        // so he is added with the defaults: no password, no groups and any station.
        backendRow(b, "csv: display only") << QByteArray("login,display\nalice,Alice New\nbob,Bob\n")
                                           << "alice\tAlice New\tactive\t0\t-\tany\t10:ops\n"
                                              "bob\tBob\tno-password\t0\t-\tany\t\n";
        // Naming stations is enough to end the permission for any station. In CSV a semicolon
        // separates them, since the comma already divides the fields.
        backendRow(b, "csv: stations without anyStation") << QByteArray("login,stations\nalice,ws-1;ws-2\n")
                                                          << "alice\t\tactive\t0\t-\tws-1,ws-2\t10:ops\n";
        // A list that is given replaces the old one: alice moves to group 20 and leaves group 10.
        // Only a missing field keeps what was there.
        backendRow(b, "json: groups by name only") << QByteArray("[{\"login\": \"alice\", \"groups\": [{\"name\": \"view\"}]}]")
                                                   << "alice\t\tactive\t0\t-\tany\t20:view\n";
        backendRow(b, "json: stations without anyStation") << QByteArray("[{\"login\": \"alice\", \"stations\": [\"ws-1\"]}]")
                                                           << "alice\t\tactive\t0\t-\tws-1\t10:ops\n";
    }
}

// A field a file leaves out keeps an existing user's value: a file of
// display names changes no group, station or password.
void TestPermCtl::importPartial()
{
    QFETCH(QString, backend);
    QFETCH(QByteArray, file);
    QFETCH(QString, users);
    PREPARE(profile, backend);
    const QStringList p = {QStringLiteral("--profile"), profile};
    // The group has to exist, because the JSON row names it without an id and a name alone does
    // not create one.
    PERMCTL_OK(p + QStringList{QStringLiteral("add-group"), QStringLiteral("20"), QStringLiteral("view")});
    const QString path = m_home->path() + QStringLiteral("/partial-%1").arg(qHash(QTest::currentDataTag()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    const SRun r = permctl(p + QStringList{QStringLiteral("import"), path});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(permctl(p + QStringList{QStringLiteral("users")}).out,
             QStringLiteral("login\tdisplay\tstate\tfailures\tvalid-until\tstations\tgroups\n") + users);
    CPermMngService service(profile);
    // The password must have survived the import. Where the file limits alice to other stations
    // the right password gives -1010, and in the other rows it is accepted.
    QCOMPARE(service.checkUserPwd("alice", kAlicePassword), users.contains(QLatin1String("\tws-")) ? -1010 : 0);
}

// Builds main without a graphical application, so the tests run on a machine that has no display.
// The moc output is included after it because the class with Q_OBJECT is defined in this source
// and not in a header.
QTEST_GUILESS_MAIN(TestPermCtl)
#include "tst_permctl.moc"
