// TLS to PostgreSQL, against a server of the test's own that serves a
// certificate made here with openssl: the right CA connects, a wrong CA, a
// wrong host name and a server without TLS are refused within the bound
// with the reason in the station log, and a client certificate logs in
// without a password. The settings' defaults: verify-full for a server on
// another host, and a warning for a weaker mode there.
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgOwnServer.h"
#include "CServiceHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <unistd.h>

using tqm_service::CPermMngService;
using tqm_service::CPermProfile;
using tqm_service::CPermStore;

namespace {

const std::string kRight = "right-pw";
const char *const kCertUser = "station_cert";

} // namespace

class TestPgTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connects_data();
    void connects();
    void clientCertificate();
    void defaults_data();
    void defaults();

private:
    bool openssl(const QStringList &args);
    // A key and a certificate for subject, signed by the CA ca (empty: by
    // itself), with the extensions in ext.
    bool certificate(const QString &name, const QString &subject, const QString &ca, const QString &ext);
    QString file(const QString &name) const { return m_certs.filePath(name); }
    QByteArray log() const;

    std::unique_ptr<CPgOwnServer> m_own;
    CPgTestServer m_plain; // the suite's server, without TLS
    std::unique_ptr<CServiceHome> m_home;
    QTemporaryDir m_certs;
};

bool TestPgTls::openssl(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("openssl %s: %s", qPrintable(args.join(QLatin1Char(' '))), p.readAll().constData());
    return ok;
}

bool TestPgTls::certificate(const QString &name, const QString &subject, const QString &ca, const QString &ext)
{
    const QString key = file(name + QStringLiteral(".key"));
    const QString crt = file(name + QStringLiteral(".crt"));
    if (ca.isEmpty())
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                        QStringLiteral("-out"), crt, QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), subject});
    const QString csr = file(name + QStringLiteral(".csr"));
    const QString extFile = file(name + QStringLiteral(".ext"));
    QFile e(extFile);
    if (!e.open(QIODevice::WriteOnly) || e.write(ext.toUtf8()) < 0)
        return false;
    e.close();
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                    QStringLiteral("-subj"), subject})
        && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                    file(ca + QStringLiteral(".crt")), QStringLiteral("-CAkey"), file(ca + QStringLiteral(".key")),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), crt, QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), extFile});
}

QByteArray TestPgTls::log() const
{
    QFile f(m_home->path() + QStringLiteral("/log/station.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestPgTls::initTestCase()
{
    QVERIFY(m_certs.isValid());
    m_own.reset(new CPgOwnServer);
    if (!m_own->unavailableReason().isEmpty())
        QSKIP(qPrintable(m_own->unavailableReason()));
    m_home.reset(new CServiceHome(m_own->server()));
    QVERIFY(m_home->isValid());
    // The server's certificate names 127.0.0.1 only.
    QVERIFY(certificate(QStringLiteral("ca"), QStringLiteral("/CN=test CA"), QString(), QString()));
    QVERIFY(certificate(QStringLiteral("other-ca"), QStringLiteral("/CN=another CA"), QString(), QString()));
    QVERIFY(certificate(QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("ca"),
                        QStringLiteral("subjectAltName=IP:127.0.0.1\n")));
    QVERIFY(certificate(QStringLiteral("client"), QStringLiteral("/CN=") + QLatin1String(kCertUser),
                        QStringLiteral("ca"), QStringLiteral("extendedKeyUsage=clientAuth\n")));
    QVERIFY(QFile::setPermissions(file(QStringLiteral("client.key")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // The server's files in its data folder, for its owner.
    const QString data = m_own->dir() + QStringLiteral("/data/");
    for (const char *name : {"server.crt", "server.key", "ca.crt"}) {
        const QString to = data + QLatin1String(name);
        QVERIFY(QFile::copy(file(QLatin1String(name)), to));
        QVERIFY(QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        if (::geteuid() == 0) {
            const passwd *const postgres = ::getpwnam("postgres");
            QVERIFY(postgres && ::chown(QFile::encodeName(to).constData(), postgres->pw_uid, postgres->pw_gid) == 0);
        }
    }
    // The certificate's user logs in by its certificate alone.
    QFile hba(data + QStringLiteral("pg_hba.conf"));
    QVERIFY(hba.open(QIODevice::ReadOnly));
    const QByteArray rules = hba.readAll();
    hba.close();
    QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hba.write(QByteArray("hostssl all ") + kCertUser + " 127.0.0.1/32 cert\n" + rules);
    hba.close();
    CPgTestServer &server = m_own->server();
    QVERIFY(server.exec(QStringLiteral("CREATE ROLE %1 LOGIN SUPERUSER").arg(QLatin1String(kCertUser))));
    QVERIFY(server.exec(QStringLiteral("ALTER SYSTEM SET ssl = on")));
    QVERIFY(server.exec(QStringLiteral("ALTER SYSTEM SET ssl_cert_file = 'server.crt'")));
    QVERIFY(server.exec(QStringLiteral("ALTER SYSTEM SET ssl_key_file = 'server.key'")));
    QVERIFY(server.exec(QStringLiteral("ALTER SYSTEM SET ssl_ca_file = 'ca.crt'")));
    QVERIFY(server.exec(QStringLiteral("SELECT pg_reload_conf()")));
    QThread::msleep(500);
}

void TestPgTls::connects_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("rootCert");
    QTest::addColumn<bool>("withTls"); // the server offers TLS
    QTest::addColumn<QString>("reason"); // in the station log; empty: connects
    QTest::newRow("right CA") << QStringLiteral("127.0.0.1") << QStringLiteral("ca.crt") << true << QString();
    QTest::newRow("wrong CA") << QStringLiteral("127.0.0.1") << QStringLiteral("other-ca.crt") << true
                              << QStringLiteral("certificate verify failed");
    QTest::newRow("wrong host name") << QStringLiteral("localhost") << QStringLiteral("ca.crt") << true
                                     << QStringLiteral("does not match host name");
    QTest::newRow("server without TLS") << QString() << QStringLiteral("ca.crt") << false
                                        << QStringLiteral("does not support SSL");
}

void TestPgTls::connects()
{
    QFETCH(QString, host);
    QFETCH(QString, rootCert);
    QFETCH(bool, withTls);
    QFETCH(QString, reason);
    if (!withTls && !m_plain.unavailableReason().isEmpty())
        QSKIP(qPrintable(m_plain.unavailableReason()));
    const QVariantMap settings = {{QStringLiteral("pg_sslmode"), QStringLiteral("verify-full")},
                                  {QStringLiteral("pg_sslrootcert"), file(QStringLiteral("ca.crt"))},
                                  {QStringLiteral("store_timeout_ms"), 1000},
                                  {QStringLiteral("store_retry_ms"), 0}};
    // The store is made over a connection that works; the row's CA and host
    // then apply to the station.
    const QString profile = m_home->addProfile(withTls ? m_own->server() : m_plain, settings);
    QVERIFY(!profile.isEmpty());
    if (withTls) {
        CPermStore seed(profile, QStringLiteral("seed"));
        QVERIFY(CServiceHome::addUser(seed, QStringLiteral("alice"), QString(), kRight, {}));
    }
    QSettings s(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    s.beginGroup(m_home->section(profile));
    s.setValue(QStringLiteral("pg_sslrootcert"), file(rootCert));
    if (!host.isEmpty())
        s.setValue(QStringLiteral("pg_host"), host);
    s.sync();
    const QByteArray before = log();
    CPermMngService service(profile);
    QElapsedTimer took;
    took.start();
    const int code = service.checkUserPwd("alice", kRight);
    qInfo("%s: answered %d after %lld ms", QTest::currentDataTag(), code, took.elapsed());
    if (reason.isEmpty()) {
        QCOMPARE(code, 0);
        return;
    }
    QCOMPARE(code, -1);
    const QByteArray said = log().mid(before.size());
    QVERIFY2(said.contains(reason.toUtf8()), said.constData());
}

void TestPgTls::clientCertificate()
{
    const QString profile = m_home->addProfile(m_own->server());
    QVERIFY(!profile.isEmpty());
    {
        CPermStore seed(profile, QStringLiteral("seed"));
        QVERIFY(CServiceHome::addUser(seed, QStringLiteral("alice"), QString(), kRight, {}));
    }
    QSettings s(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
    s.beginGroup(m_home->section(profile));
    s.remove(QStringLiteral("pg_password"));
    s.setValue(QStringLiteral("pg_user"), QLatin1String(kCertUser));
    s.setValue(QStringLiteral("pg_sslmode"), QStringLiteral("verify-full"));
    s.setValue(QStringLiteral("pg_sslrootcert"), file(QStringLiteral("ca.crt")));
    s.setValue(QStringLiteral("pg_sslcert"), file(QStringLiteral("client.crt")));
    s.setValue(QStringLiteral("pg_sslkey"), file(QStringLiteral("client.key")));
    s.sync();
    CPermMngService service(profile);
    QCOMPARE(service.checkUserPwd("alice", kRight), 0);
    // A key that others may read is refused before libpq sees it.
    QVERIFY(QFile::setPermissions(file(QStringLiteral("client.key")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    CPermStore station(profile, QStringLiteral("station"));
    const bool opened = station.open();
    QVERIFY(QFile::setPermissions(file(QStringLiteral("client.key")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(!opened);
    QVERIFY2(station.lastError().contains(QStringLiteral("pg_sslkey")), qPrintable(station.lastError()));
}

void TestPgTls::defaults_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("mode");     // pg_sslmode as set; empty: not set
    QTest::addColumn<QString>("expected"); // what the profile uses
    QTest::addColumn<bool>("warned");
    QTest::newRow("loopback, not set") << QStringLiteral("127.0.0.1") << QString() << QString() << false;
    QTest::newRow("local socket, not set") << QStringLiteral("/run/postgresql") << QString() << QString() << false;
    QTest::newRow("remote, not set") << QStringLiteral("db.plant.example") << QString() << QStringLiteral("verify-full")
                                     << false;
    QTest::newRow("remote and loopback, not set")
        << QStringLiteral("localhost,10.1.2.3") << QString() << QStringLiteral("verify-full") << false;
    QTest::newRow("remote, require") << QStringLiteral("10.1.2.3") << QStringLiteral("require")
                                     << QStringLiteral("require") << true;
    QTest::newRow("remote, verify-full") << QStringLiteral("10.1.2.3") << QStringLiteral("verify-full")
                                         << QStringLiteral("verify-full") << false;
    QTest::newRow("loopback, disable") << QStringLiteral("localhost") << QStringLiteral("disable")
                                       << QStringLiteral("disable") << false;
}

void TestPgTls::defaults()
{
    QFETCH(QString, host);
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    QFETCH(bool, warned);
    const QString section = QStringLiteral("perm_mng.tls_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
    {
        QSettings s(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
        s.beginGroup(section);
        s.setValue(QStringLiteral("pg_database"), QStringLiteral("somewhere"));
        s.setValue(QStringLiteral("pg_host"), host);
        if (!mode.isEmpty())
            s.setValue(QStringLiteral("pg_sslmode"), mode);
    }
    const CPermProfile p = CPermProfile::load(section.mid(QStringLiteral("perm_mng.").size()));
    QCOMPARE(p.pgSslMode, expected);
    QCOMPARE(!p.tlsWarning.isEmpty(), warned);
    QVERIFY(p.refusal.isEmpty());
}

QTEST_GUILESS_MAIN(TestPgTls)
#include "tst_pgtls.moc"
