// A client of the permission daemon checks who serves the daemon's socket
// before it sends anything: a process of another account that took the
// socket's name (a squatter) reads nothing, not even a login's password, and
// the daemon that finds its socket taken at start names who holds it.
#include "CPermDaemonClient.h"
#include "CPermdProcess.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CTestAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using tqm_service::CPermDaemonClient;

class TestDaemonAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void squatterReadsNothing_data();
    void squatterReadsNothing();
    void daemonAccount_data();
    void daemonAccount();
    void squatterNoticedAtStart();

private:
    // "@own", "@squatter", "@other" (not the squatter's) and "@foreign" (not
    // this process's) stand for the accounts of this run.
    QString account(const QString &row) const;
    bool startSquatter(QProcess &squatter, const QString &socket);
    QString squatterSocket() const;
    QString log() const;

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_profile;
    // A folder any account may make its socket in.
    QTemporaryDir m_open;
    // Who the squatter runs as, and an account that serves none of the sockets.
    QString m_squatterAccount;
    QString m_otherAccount;
};

void TestDaemonAccount::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    QVERIFY(m_open.isValid());
    QVERIFY(QFile::setPermissions(m_open.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                     | QFileDevice::WriteOther | QFileDevice::ExeOther));
    // As root the squatter runs as another account, as an attacker's would;
    // where no accounts can be used (Windows, Wine: every program runs as one
    // user) it runs as this one, and the daemon's account set is another.
    if (CTestAccount::accountsUnavailable().isEmpty()) {
        m_squatterAccount = QStringLiteral("nobody");
        m_otherAccount = CTestAccount::ownUser();
    } else {
        m_squatterAccount = CTestAccount::ownUser();
#ifdef Q_OS_WIN
        m_otherAccount = QStringLiteral("S-1-5-18"); // the local system
#else
        m_otherAccount = QStringLiteral("root");
#endif
    }
    QVERIFY(!m_squatterAccount.isEmpty() && !m_otherAccount.isEmpty());
    m_profile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!m_profile.isEmpty());
    // A call that gets no answer gives up soon.
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/store_timeout_ms"), 100);
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/daemon_margin_ms"), 200);
}

QString TestDaemonAccount::account(const QString &row) const
{
    if (row == QLatin1String("@own"))
        return CTestAccount::ownUser();
    if (row == QLatin1String("@squatter"))
        return m_squatterAccount;
    if (row == QLatin1String("@other"))
        return m_otherAccount;
    if (row == QLatin1String("@foreign"))
        return m_squatterAccount == CTestAccount::ownUser() ? m_otherAccount : m_squatterAccount;
    return row;
}

QString TestDaemonAccount::squatterSocket() const
{
#ifdef Q_OS_WIN
    return QStringLiteral("biwidget-test-squat-%1").arg(QCoreApplication::applicationPid());
#else
    return QDir(m_open.path()).absoluteFilePath(QStringLiteral("permd.sock"));
#endif
}

bool TestDaemonAccount::startSquatter(QProcess &squatter, const QString &socket)
{
    QFile::remove(socket);
    if (m_squatterAccount == CTestAccount::ownUser()) {
        squatter.start(QStringLiteral(PERM_SQUATTER), {socket});
    } else {
        squatter.start(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=") + m_squatterAccount, QStringLiteral("--regid=nogroup"),
                        QStringLiteral("--clear-groups"), QStringLiteral(PERM_SQUATTER), socket});
    }
    return squatter.waitForStarted(5000) && squatter.waitForReadyRead(10000)
        && squatter.readLine().trimmed() == "listening";
}

QString TestDaemonAccount::log() const
{
    QFile file(m_home->path() + QStringLiteral("/log/station.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestDaemonAccount::squatterReadsNothing_data()
{
    QTest::addColumn<QString>("account"); // daemon_account
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("logged");
    QTest::newRow("another account serves the socket") << QStringLiteral("@other") << false
                                                        << QStringLiteral("@squatter");
    QTest::newRow("the daemon's account is no account")
        << QStringLiteral("bi-no-such-account") << false << QStringLiteral("knows no account bi-no-such-account");
    // The test sees what a client sends: the squatter would read it.
    QTest::newRow("the squatter's account is the daemon's") << QStringLiteral("@squatter") << true << QString();
}

void TestDaemonAccount::squatterReadsNothing()
{
    QFETCH(QString, account);
    QFETCH(bool, sent);
    QFETCH(QString, logged);
    const QString socket = squatterSocket();
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/transport"), QStringLiteral("daemon"));
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/daemon_socket"), socket);
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/daemon_account"), this->account(account));
    QProcess squatter;
    QVERIFY2(startSquatter(squatter, socket), squatter.readAllStandardError().constData());
    const int logged0 = log().size();
    {
        CPermDaemonClient client(m_profile);
        QCOMPARE(client.userLogin("alice", "a-password", 10, 60, std::string(), false), -1);
    }
    // The squatter says what each client sent as it goes.
    QByteArray said;
    for (int wait = 0; wait < 100 && !said.contains("closed"); ++wait) {
        squatter.waitForReadyRead(100);
        said += squatter.readAll();
    }
    squatter.kill();
    squatter.waitForFinished(5000);
    const QList<QByteArray> lines = said.trimmed().split('\n');
    QVERIFY2(lines.size() == 1 && lines.first().startsWith("closed "), said.constData());
    const qint64 bytes = lines.first().mid(7).toLongLong();
    QCOMPARE(bytes > 0, sent);
    const QString written = log().mid(logged0);
    if (logged.isEmpty()) {
        QVERIFY2(!written.contains(QStringLiteral("is refused")), qPrintable(written));
    } else {
        QVERIFY2(written.contains(QStringLiteral("nothing was sent")), qPrintable(written));
        QVERIFY2(written.contains(this->account(logged)), qPrintable(written));
    }
}

void TestDaemonAccount::daemonAccount_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("code");
    QTest::newRow("the daemon's own account") << QStringLiteral("@own") << 0;
    QTest::newRow("another account") << QStringLiteral("@foreign") << -1;
    QTest::newRow("no such account") << QStringLiteral("bi-no-such-account") << -1;
}

// A real daemon: its clients talk to it under its account, and to nothing
// under another.
void TestDaemonAccount::daemonAccount()
{
    QFETCH(QString, account);
    QFETCH(int, code);
    CPermdProcess daemon(*m_home, m_profile);
    QVERIFY2(daemon.start(), qPrintable(daemon.errors()));
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/daemon_account"), this->account(account));
    CPermDaemonClient client(m_profile);
    QCOMPARE(client.init(), code);
}

// A daemon whose socket a squatter took refuses to start and names who holds it.
void TestDaemonAccount::squatterNoticedAtStart()
{
    const QString socket = squatterSocket();
    QProcess squatter;
    QVERIFY2(startSquatter(squatter, socket), squatter.readAllStandardError().constData());
    CPermdProcess daemon(*m_home, m_profile);
    m_home->setSetting(m_home->section(m_profile) + QStringLiteral("/daemon_socket"), socket);
    QVERIFY(!daemon.start());
    squatter.kill();
    squatter.waitForFinished(5000);
    const QString errors = daemon.errors();
    QVERIFY2(errors.contains(QStringLiteral("another process answers on ")), qPrintable(errors));
    QVERIFY2(errors.contains(m_squatterAccount), qPrintable(errors));
}

QTEST_GUILESS_MAIN(TestDaemonAccount)
#include "tst_daemonaccount.moc"
