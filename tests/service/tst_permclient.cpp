// The host's library alone (perm_mng_api): a host process in daemon mode
// maps neither Qt SQL, libsodium, Qt Network nor the service library, the
// embedded service is loaded from beside perm_mng_api in the build tree and
// in an installed one, and a service library that is missing or not to be
// trusted leaves every call at -1 with a log line, never a crash.
#include "CPermStore.h"
#include "CPermdProcess.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using tqm_service::CPermStore;

namespace {

const std::string kPw = "pass-word";

// What one run of perm_client_host gave.
struct SHostRun
{
    bool finished = false;
    int exitCode = -1;
    QString code;
    QStringList modules;
    QString errors;

    bool maps(const QString &part) const
    {
        for (const QString &module : modules) {
            if (QFileInfo(module).fileName().contains(part))
                return true;
        }
        return false;
    }
    // The folder of the first mapped file whose name contains part.
    QString folderOf(const QString &part) const
    {
        for (const QString &module : modules) {
            if (QFileInfo(module).fileName().contains(part))
                return QFileInfo(module).absolutePath();
        }
        return QString();
    }
};

} // namespace

class TestPermClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void daemonModeMapsNoStore();
    void embedded_data();
    void embedded();
    void refused_data();
    void refused();

private:
    SHostRun runHost(const QString &profile, const QString &login, const QString &libraryFolder = QString());
    QString logText() const;
    static QString buildLibraries();

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    std::unique_ptr<CPermdProcess> m_daemon;
    QString m_daemonProfile;
    QString m_embeddedProfile;
    QString m_serviceFile;
};

void TestPermClient::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    m_daemonProfile = m_home->addProfile(QStringLiteral("sqlite"));
    m_embeddedProfile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!m_daemonProfile.isEmpty() && !m_embeddedProfile.isEmpty());
    for (const QString &profile : {m_daemonProfile, m_embeddedProfile}) {
        CPermStore store(profile, QStringLiteral("seed"));
        QVERIFY(store.open() && store.addGroup(10, QStringLiteral("operators"), {QStringLiteral("login")}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("alice"), QString(), kPw, {10}));
        QVERIFY(CServiceHome::addUser(store, QStringLiteral("bob"), QString(), kPw, {10}));
    }
    m_daemon.reset(new CPermdProcess(*m_home, m_daemonProfile));
    QVERIFY2(m_daemon->start(), qPrintable(m_daemon->errors()));
    m_serviceFile = QFileInfo(QStringLiteral(PERM_MNG_SERVICE_PATH)).fileName();
}

// libraryFolder: where the dynamic linker looks first, before the build
// tree that the program was linked against.
SHostRun TestPermClient::runHost(const QString &profile, const QString &login, const QString &libraryFolder)
{
    SHostRun run;
    QProcess p;
    QProcessEnvironment env = m_home->processEnvironment();
    if (!libraryFolder.isEmpty())
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder + QLatin1Char(':') + buildLibraries());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PERM_CLIENT_HOST), {QStringLiteral(BIWIDGET_PLUGIN), profile, login});
    if (!p.waitForStarted(5000))
        return run;
    p.write(QByteArray::fromStdString(kPw) + '\n');
    p.closeWriteChannel();
    run.finished = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.errors = QString::fromLocal8Bit(p.readAllStandardError());
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    run.code = lines.value(0).trimmed();
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("module ")))
            run.modules << line.mid(7);
    }
    return run;
}

QString TestPermClient::buildLibraries()
{
    return QFileInfo(QStringLiteral(PERM_MNG_SERVICE_PATH)).absolutePath();
}

QString TestPermClient::logText() const
{
    QFile log(m_home->path() + QStringLiteral("/log/station.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void TestPermClient::daemonModeMapsNoStore()
{
    const SHostRun run = runHost(m_daemonProfile, QStringLiteral("alice"));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.code, QStringLiteral("0"));
    QVERIFY(run.maps(QStringLiteral("libperm_mng_api.so")));
    QVERIFY(run.maps(QStringLiteral("BIWidget")));
    QVERIFY2(!run.maps(QStringLiteral("libQt5Sql")), qPrintable(run.modules.join(QLatin1Char('\n'))));
    QVERIFY2(!run.maps(QStringLiteral("libperm_mng_service")), qPrintable(run.modules.join(QLatin1Char('\n'))));
    QVERIFY(!run.maps(QStringLiteral("libqsqlite")));
    // Passwords are wiped with the system's call; the hash library stays
    // with the service.
    QVERIFY2(!run.maps(QStringLiteral("libsodium")), qPrintable(run.modules.join(QLatin1Char('\n'))));
    // The daemon is reached through the system's socket: neither Qt Network
    // nor the Kerberos libraries Debian's Qt Network links come with it.
    QVERIFY2(!run.maps(QStringLiteral("libQt5Network")), qPrintable(run.modules.join(QLatin1Char('\n'))));
#ifndef BI_SANITIZED_LINK
    QVERIFY2(!run.maps(QStringLiteral("libgssapi_krb5")), qPrintable(run.modules.join(QLatin1Char('\n'))));
#endif
}

void TestPermClient::embedded_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("build tree") << false;
    QTest::newRow("installed tree") << true;
}

void TestPermClient::embedded()
{
    QFETCH(bool, installed);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QString libraries = buildLibraries();
    if (installed) {
        // The libraries' packages of a host that runs the service embedded,
        // the service's among them, as cmake --install lays them out.
        for (const char *component : {"perm", "service", "utility", "logger"}) {
            QProcess install;
            install.start(QStringLiteral(CMAKE_COMMAND),
                          {QStringLiteral("--install"), QStringLiteral(BI_BUILD_DIR), QStringLiteral("--prefix"),
                           prefix.path(), QStringLiteral("--component"), QLatin1String(component)});
            QVERIFY(install.waitForFinished(60000));
            QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        }
        libraries = prefix.path() + QStringLiteral("/" BI_INSTALL_LIBDIR);
        QVERIFY(QFileInfo::exists(libraries + QLatin1Char('/') + m_serviceFile));
    }
    // A user of each row's own: a second login of one user renews its
    // session and answers 2.
    const SHostRun run = runHost(m_embeddedProfile, installed ? QStringLiteral("bob") : QStringLiteral("alice"),
                                 installed ? libraries : QString());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.code, QStringLiteral("0"));
    // The service came from beside the perm_mng_api that the process took.
    QCOMPARE(run.folderOf(QStringLiteral("libperm_mng_api.so")), QFileInfo(libraries).canonicalFilePath());
    QCOMPARE(run.folderOf(QStringLiteral("libperm_mng_service.so")), QFileInfo(libraries).canonicalFilePath());
    QVERIFY(run.maps(QStringLiteral("libQt5Sql")));
}

void TestPermClient::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("does not exist");
    QTest::newRow("planted by another account") << QStringLiteral("planted") << QStringLiteral("belongs to");
    QTest::newRow("symbolic link") << QStringLiteral("link") << QStringLiteral("is a symbolic link");
    QTest::newRow("another library under its name")
        << QStringLiteral("other") << QStringLiteral("has no perm_mng_service_create");
}

void TestPermClient::refused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == QLatin1String("planted") && geteuid() != 0)
        QSKIP("a file of another account is made as root only");
    // A folder that holds a copy of perm_mng_api, and the service as kind says.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString api = QStringLiteral(PERM_MNG_API_SONAME_PATH);
    QVERIFY(QFile::copy(api, folder.filePath(QFileInfo(api).fileName())));
    const QString service = folder.filePath(m_serviceFile);
    if (kind == QLatin1String("planted")) {
        QVERIFY(QFile::copy(QStringLiteral(PERM_MNG_SERVICE_PATH), service));
        QCOMPARE(::chown(QFile::encodeName(service).constData(), 65534, 65534), 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(QStringLiteral(PERM_MNG_SERVICE_PATH), service));
    } else if (kind == QLatin1String("other")) {
        QVERIFY(QFile::copy(QStringLiteral(PUB_UTILITY_API_PATH), service));
    }
    const int logBefore = logText().size();
    const SHostRun run = runHost(m_embeddedProfile, QStringLiteral("alice"), folder.path());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.code, QStringLiteral("-1"));
    QCOMPARE(run.folderOf(QStringLiteral("libperm_mng_api.so")), QFileInfo(folder.path()).canonicalFilePath());
    // A library that is refused is never mapped; the other one is, and has
    // no entry point.
    QCOMPARE(run.maps(QStringLiteral("libperm_mng_service")), kind == QLatin1String("other"));
    QVERIFY(!run.maps(QStringLiteral("libQt5Sql")));
    const QString logged = logText().mid(logBefore);
    QVERIFY2(logged.contains(QStringLiteral("cannot run in this process")) && logged.contains(reason),
             qPrintable(logged));
}

QTEST_GUILESS_MAIN(TestPermClient)
#include "tst_permclient.moc"
