/*
 * Sets up a store with one user, feeds the host a script with a single login or check, and reads
 * the verdict from the single event that command logs. The login test writes the password into the
 * script and the check test sends it on standard input, so both ways in are used. After each run
 * everything the host wrote is searched for the row's password, right or wrong.
 */
#include "CHostRun.h"

#include <QtTest>

// Scripted password logins and checks through the panel against the real
// service on a temporary SQLite store.
class TestHostLogin : public QObject
{
    Q_OBJECT

private slots:
    void login_data();
    void login();
    void check_data();
    void check();
};

namespace {

const char kPassword[] = "Lm3&host-login-Secret";
const int kGroup = 7;
const int kOtherGroup = 8;

// A store where operator belongs to group 7; group 8 exists without it.
bool prepare(CHostRun &host)
{
    // The store has to exist before a group can be added to it; && also skips the second step when
    // the first fails.
    return host.makeStore(QStringLiteral("operator"), kPassword, kGroup)
        && host.permctl({QStringLiteral("add-group"), QString::number(kOtherGroup),
                         QStringLiteral("others"), QStringLiteral("--permissions"),
                         QStringLiteral("login")});
}

} // namespace

void TestHostLogin::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("answer");

    // "0" stands for success; a refusal is the service's own text.
    QTest::newRow("right password") << "operator" << QByteArray(kPassword) << kGroup << "0";
    QTest::newRow("group 0, the user's first") << "operator" << QByteArray(kPassword) << 0 << "0";
    QTest::newRow("wrong password")
        << "operator" << QByteArray("Lm3&host-login-Wrong") << kGroup << "用户口令错误";
    QTest::newRow("unknown user") << "nobody" << QByteArray(kPassword) << 0 << "输入名称不存在";
    // User, password and group are all valid here, so membership alone can cause the refusal.
    QTest::newRow("group the user is not in")
        << "operator" << QByteArray(kPassword) << kOtherGroup << "用户不属于所选用户组";
}

void TestHostLogin::login()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(int, group);
    QFETCH(QString, answer);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(prepare(host));
    // For the first row the script is "login operator 7 30", the password line, then "quit". The
    // password is joined on after arg() has run, so a percent sign in it could not be taken for a
    // placeholder.
    const QString script = host.writeFile(QStringLiteral("login.txt"),
        QStringLiteral("login %1 %2 30\n").arg(user).arg(group).toUtf8() + password + "\nquit\n");

    QVERIFY(host.run({QStringLiteral("--plugin"), CHostRun::pluginDir(),
                      QStringLiteral("--script"), script}));
    // A refused login is an ordinary result of a script, so the exit code stays 0 in every row.
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());

    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().value(QStringLiteral("answer")).toString(), answer);
    // Comparing QJsonValue objects also checks the type: a missing field or the text "true" would
    // fail.
    QCOMPARE(logins.first().value(QStringLiteral("success")), QJsonValue(answer == QLatin1String("0")));
    // The event repeats the group asked for: a request for 0 is logged as 0, not as the group the
    // service chose.
    QCOMPARE(logins.first().value(QStringLiteral("groupId")).toInt(), group);
    const QByteArray all = host.standardOutput() + host.standardError() + host.logFiles();
    QVERIFY(!all.contains(password));
}

void TestHostLogin::check_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("code");

    QTest::newRow("right password") << QByteArray(kPassword) << 0;
    // A check answers with a number where a login answers with a text: 0 for a match, a negative
    // code for a refusal.
    QTest::newRow("wrong password") << QByteArray("Lm3&host-login-Wrong") << -1011;
}

void TestHostLogin::check()
{
    QFETCH(QByteArray, password);
    QFETCH(int, code);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(prepare(host));
    // The word stdin stands where the password line would otherwise follow, so the script holds no
    // password.
    const QString script =
        host.writeFile(QStringLiteral("check.txt"), "check operator stdin\nquit\n");

    QVERIFY(host.run({QStringLiteral("--plugin"), CHostRun::pluginDir(),
                      QStringLiteral("--script"), script},
                     password + "\n"));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());

    const QVector<QJsonObject> checks = host.events(QStringLiteral("check"));
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().value(QStringLiteral("code")).toInt(), code);
    QVERIFY(!(host.standardOutput() + host.standardError() + host.logFiles()).contains(password));
}

QTEST_GUILESS_MAIN(TestHostLogin)
#include "tst_host_login.moc"
