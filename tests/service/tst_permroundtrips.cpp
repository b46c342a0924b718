// Round trips to PostgreSQL of one call on an open connection, counted from
// the log of a server of the test's own with log_statement = all: every
// statement the service sends is one line there. A login costs the store's
// latency once per round trip, so the figures must not grow unnoticed.
// (POSIX: the server of the test's own.)
#include "COneTimePassword.h"
#include "COneTimePasswords.h"
#include "CPermMngService.h"
#include "CPermStore.h"
#include "CPgOwnServer.h"
#include "CServiceHome.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using tqm_service::CPermMngService;
using tqm_service::CPermStore;

namespace {

const std::string kRight = "right-pw";
const int kGroup = 1;

} // namespace

class TestPermRoundTrips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrips_data();
    void roundTrips();

private:
    // The statements the server logged since offset, one per line.
    QStringList statementsSince(qint64 offset) const;
    qint64 logSize() const;
    // A one-time password of user at the profile's station, as an
    // identification hands it out.
    std::string issueOneTimePassword(const QString &profile, const QString &login);

    std::unique_ptr<CPgOwnServer> m_own;
    std::unique_ptr<CServiceHome> m_home;
};

void TestPermRoundTrips::initTestCase()
{
    m_own.reset(new CPgOwnServer);
    if (!m_own->unavailableReason().isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(m_own->unavailableReason()));
        QSKIP(qPrintable(m_own->unavailableReason()));
    }
    m_home.reset(new CServiceHome(m_own->server()));
    QVERIFY(m_home->isValid());
}

qint64 TestPermRoundTrips::logSize() const
{
    return QFileInfo(m_own->logFile()).size();
}

QStringList TestPermRoundTrips::statementsSince(qint64 offset) const
{
    QFile log(m_own->logFile());
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return {};
    // A simple query is logged as "statement: ...", a prepared one as
    // "execute NAME: ..."; the parameters follow on DETAIL lines.
    static const QRegularExpression statement(QStringLiteral("LOG:  (statement|execute [^:]*): (.*)$"));
    QStringList found;
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = statement.match(QString::fromUtf8(line));
        if (m.hasMatch())
            found << m.captured(2);
    }
    return found;
}

std::string TestPermRoundTrips::issueOneTimePassword(const QString &profile, const QString &login)
{
    CPermStore store(profile, QStringLiteral("issue"));
    bool found = false;
    tqm_service::SPermUser user;
    qint64 id = 0;
    const std::string password = tqm_service::COneTimePassword::generate();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!store.open() || !store.userByLogin(login, found, user) || !found
        || !tqm_service::COneTimePasswords(store).issue(user.id, store.profile().station,
                                                        tqm_service::COneTimePassword::digest(password), now,
                                                        now + 60, id))
        return std::string();
    return password;
}

void TestPermRoundTrips::roundTrips_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("most");
    QTest::newRow("login, new session") << QStringLiteral("login") << 0 << 2;
    QTest::newRow("login, renewed session") << QStringLiteral("renew") << 2 << 2;
    QTest::newRow("login, wrong password") << QStringLiteral("wrong") << -1011 << 2;
    QTest::newRow("login, one-time password") << QStringLiteral("one-time") << 0 << 2;
    QTest::newRow("checkUserPwd") << QStringLiteral("check") << 0 << 2;
}

// Each call is made once for bob first, so that the connection is open and
// every statement it sends is prepared, then counted for alice.
void TestPermRoundTrips::roundTrips()
{
    QFETCH(QString, call);
    QFETCH(int, code);
    QFETCH(int, most);
    const QString profile = m_home->addProfile(m_own->server());
    QVERIFY(!profile.isEmpty());
    QString database;
    {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(store.open() && store.addGroup(kGroup, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kRight, {kGroup}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("bob"), QString(), kRight, {kGroup}));
        database = store.profile().pgDatabase;
    }
    // A name the test server made itself: safe to splice.
    QVERIFY(m_own->server().exec(QStringLiteral("ALTER DATABASE \"%1\" SET log_statement = 'all'").arg(database)));

    CPermMngService service(profile);
    const auto attempt = [&](const std::string &login, const std::string &password) {
        return call == QLatin1String("check") ? service.checkUserPwd(login, password)
                                              : service.userLogin(login, password, 0, 30, "note", false);
    };
    // The one-time password is issued before the count starts.
    const auto password = [&](const std::string &login) {
        if (call == QLatin1String("wrong"))
            return std::string("wrong-pw");
        if (call == QLatin1String("one-time"))
            return issueOneTimePassword(profile, QString::fromStdString(login));
        return kRight;
    };
    if (call == QLatin1String("renew")) {
        QCOMPARE(attempt("bob", kRight), 0);
        QCOMPARE(attempt("alice", kRight), 0);
    }
    QCOMPARE(attempt("bob", password("bob")), code);
    const std::string alicePassword = password("alice");
    QVERIFY(!alicePassword.empty());

    const qint64 offset = logSize();
    QCOMPARE(attempt("alice", alicePassword), code);
    const QStringList statements = statementsSince(offset);
    qInfo("%s: %d round trips", qPrintable(call), int(statements.size()));
    for (const QString &s : statements)
        qInfo("  %s", qPrintable(s.left(200)));
    QVERIFY(!statements.isEmpty());
    QVERIFY2(statements.size() <= most, qPrintable(statements.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestPermRoundTrips)
#include "tst_permroundtrips.moc"
