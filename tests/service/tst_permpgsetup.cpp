// PostgreSQL from nothing, as docs/deployment-postgresql.md gives it: the
// test server's roles and database are made by that page's SQL
// (tools/pgtest.sh); here the owner makes the schema with permctl init, and
// the station's role administers users and logs in, but may not change the
// schema.
#include "CPermMngService.h"
#include "CPgTestServer.h"
#include "CSchemaMigrations.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using tqm_service::CPermMngService;
using tqm_service::CSchemaMigrations;

namespace {

// Proves that a PostgreSQL store can be built from empty roles alone, by running the real permctl
// binary and then the service inside the test process. The server's configuration supplies two
// roles, which become two profiles in a temporary product home. The owner's profile creates the
// schema, the station's then adds a group, a user and a membership, and a login follows with the
// same account. Each step needs the one before it, so the whole sequence is one test method.
struct SRole
{
    QString user;
    QString password;
    QString database;
};

// A missing variable, section or key gives empty strings rather than an error, so the caller has
// to check the user names before using them.
SRole role(const QString &section)
{
    const QSettings conf(qEnvironmentVariable("BI_TEST_PG_CONF"), QSettings::IniFormat);
    return {conf.value(section + QStringLiteral("/user")).toString(),
            conf.value(section + QStringLiteral("/password")).toString(),
            conf.value(section + QStringLiteral("/database")).toString()};
}

// Restricts the file to its owner because libpq on POSIX ignores a password file that group or
// others can access. A short write counts as failure.
bool writePrivate(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

class TestPermPgSetup : public QObject
{
    Q_OBJECT

private slots:
    void fromNothing();

private:
    int permctl(const QStringList &args, const QByteArray &input, QByteArray *out = nullptr);

    QTemporaryDir m_home;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};

// Returns the exit code, or -100 when the process could not start or ran beyond 60 seconds; out is
// left untouched in that case.
int TestPermPgSetup::permctl(const QStringList &args, const QByteArray &input, QByteArray *out)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(QStringLiteral(PERMCTL), args);
    p.write(input);
    // Closing the channel gives the child end of file, so a verb that reads standard input does
    // not wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return -100;
    const QByteArray all = p.readAllStandardOutput() + p.readAllStandardError();
    if (out)
        *out = all;
    if (p.exitCode() != 0)
        qWarning("permctl %s: %s", qPrintable(args.join(' ')), all.constData());
    return p.exitCode();
}

void TestPermPgSetup::fromNothing()
{
    CPgTestServer pg;
    BI_REQUIRE_PG(pg);
    const SRole owner = role(QStringLiteral("owner"));
    const SRole station = role(QStringLiteral("station"));
    QVERIFY2(!owner.user.isEmpty() && !station.user.isEmpty(),
             "BI_TEST_PG_CONF has no [owner] and [station]: start the server with tools/pgtest.sh start");
    QVERIFY(m_home.isValid());
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("etc")));

    // The page's two profiles: the station's with its password file, the
    // owner's with the password in libpq's password file.
    const QString etc = m_home.path() + QStringLiteral("/etc/");
    {
        // The block matters: QSettings writes its values out at the latest when destroyed, and the
        // permissions are set on the finished file afterwards.
        QSettings s(etc + QStringLiteral("settings.ini"), QSettings::IniFormat);
        for (const auto &profile : {std::make_pair(QStringLiteral("perm_mng"), station),
                                    std::make_pair(QStringLiteral("perm_mng.owner"), owner)}) {
            s.beginGroup(profile.first);
            s.setValue(QStringLiteral("pg_database"), profile.second.database);
            s.setValue(QStringLiteral("pg_host"), pg.host());
            s.setValue(QStringLiteral("pg_port"), pg.port());
            s.setValue(QStringLiteral("pg_user"), profile.second.user);
            s.endGroup();
        }
        // Written after endGroup(), so the key carries its group in full. Only the station's
        // profile names a password file; the owner's password reaches libpq through PGPASSFILE.
        s.setValue(QStringLiteral("perm_mng/pg_password_file"), QStringLiteral("pg-password"));
    }
    QVERIFY(QFile::setPermissions(etc + QStringLiteral("settings.ini"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(writePrivate(etc + QStringLiteral("pg-password"), station.password.toUtf8() + '\n'));
    // The last three values go in through one arg() call, which replaces them in a single pass, so
    // a percent sign followed by a digit in a password is not taken for a placeholder.
    QVERIFY(writePrivate(etc + QStringLiteral("owner.pgpass"),
                         QStringLiteral("%1:%2:%3:%4:%5\n")
                             .arg(pg.host())
                             .arg(pg.port())
                             .arg(owner.database, owner.user, owner.password)
                             .toUtf8()));
    // These variables reach only the child processes, so the service further down needs its own
    // qputenv().
    m_env.insert(QStringLiteral("TQM_PRODUCT_HOME"), m_home.path());
    m_env.insert(QStringLiteral("PGPASSFILE"), etc + QStringLiteral("owner.pgpass"));

    QByteArray out;
    QCOMPARE(permctl({QStringLiteral("--profile"), QStringLiteral("owner"), QStringLiteral("init")}, {}, &out), 0);
    QVERIFY2(out.contains("schema version " + QByteArray::number(CSchemaMigrations::latestVersion())),
             out.constData());

    // The everyday verbs as the station's role; a name and group of this run,
    // as the database outlives it.
    const QString login = QStringLiteral("u") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // The upper bound stays below 2147483647, so the id fits a signed 32-bit integer.
    const QString group = QString::number(QRandomGenerator::global()->bounded(100000, 2000000000));
    const QByteArray password = "a long enough password";
    QCOMPARE(permctl({QStringLiteral("add-group"), group, QStringLiteral("g") + group, QStringLiteral("--permissions"),
                      QStringLiteral("login")},
                     {}),
             0);
    QCOMPARE(permctl({QStringLiteral("add-user"), login, QStringLiteral("--password-stdin")}, password + '\n'), 0);
    QCOMPARE(permctl({QStringLiteral("join"), login, group}, {}), 0);

    qputenv("TQM_PRODUCT_HOME", QFile::encodeName(m_home.path()));
    CPermMngService service(QStringLiteral("base"));
    QCOMPARE(service.userLogin(login.toStdString(), password.toStdString(), 0, 30, std::string(), false), 0);

    // The station's role reads and writes rows, never the schema.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("as-station"));
    db.setHostName(pg.host());
    db.setPort(pg.port());
    db.setUserName(station.user);
    db.setPassword(station.password);
    db.setDatabaseName(station.database);
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    {
        QSqlQuery q(db);
        QVERIFY(!q.exec(QStringLiteral("CREATE TABLE station_may_not (a INTEGER)")));
        // Checks the reason too, as a lost connection or a syntax error would also make the
        // statement fail.
        QVERIFY2(q.lastError().text().contains(QStringLiteral("permission denied")), qPrintable(q.lastError().text()));
        QVERIFY(!q.exec(QStringLiteral("DROP TABLE audit")));
        // Reading audit after the refused DROP also shows that the table is still there. No
        // transaction is open, so the earlier failures do not block this query. The login name is
        // new in each run, which keeps older rows out of the count.
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM audit WHERE login_name = '%1'").arg(login)) && q.next());
        QVERIFY(q.value(0).toInt() >= 1);
    }
    db.close();
    // removeDatabase() expects no handle or query to be left on the connection: the block above
    // has ended the query, and this assignment lets go of the handle.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("as-station"));
}

QTEST_GUILESS_MAIN(TestPermPgSetup)
#include "tst_permpgsetup.moc"
