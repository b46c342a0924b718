// Files planted where the store, its journals, the settings or a password
// file belong: a symbolic link to a file that must not become a store (an
// empty file of the administrator's, readable by all), a second name (hard
// link) of such a file, or a file of another account. permctl, run as the
// administrator where the test runs as root, and a station refuse each,
// naming the path and what was there, and leave the other file as it was.
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using tqm_service::CPermProfile;
using tqm_service::CPermStore;

class TestPlantedFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plantedAtStore_data();
    void plantedAtStore();
    void plantedSettings();
    void plantedPasswordFile_data();
    void plantedPasswordFile();

private:
    int permctl(const QStringList &args, QString &err);
    // Puts a file of kind at path: a link to target, a second name of
    // target, or a file of the account nobody. False when it cannot.
    bool plant(const QString &kind, const QString &path, const QString &target);

    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QTemporaryDir m_elsewhere;
};

void TestPlantedFiles::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid());
    QVERIFY(m_elsewhere.isValid());
}

int TestPlantedFiles::permctl(const QStringList &args, QString &err)
{
    QProcess p;
    p.setProcessEnvironment(m_home->processEnvironment());
    p.start(QStringLiteral(PERMCTL), args);
    if (!p.waitForFinished(60000))
        return -1;
    err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

bool TestPlantedFiles::plant(const QString &kind, const QString &path, const QString &target)
{
    const QByteArray to = QFile::encodeName(target);
    const QByteArray at = QFile::encodeName(path);
    if (kind == QLatin1String("link"))
        return ::symlink(to.constData(), at.constData()) == 0;
    if (kind == QLatin1String("hard link"))
        return ::link(to.constData(), at.constData()) == 0;
    const passwd *const nobody = ::getpwnam("nobody");
    QFile file(path);
    return nobody && file.open(QIODevice::WriteOnly) && ::chown(at.constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

void TestPlantedFiles::plantedAtStore_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("found");
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString name = *suffix ? QString::fromLatin1(suffix) : QStringLiteral("store");
        QTest::newRow(qPrintable(name + QStringLiteral(", symbolic link")))
            << QString::fromLatin1(suffix) << QStringLiteral("link") << QStringLiteral("is a symbolic link");
        QTest::newRow(qPrintable(name + QStringLiteral(", hard link")))
            << QString::fromLatin1(suffix) << QStringLiteral("hard link") << QStringLiteral("names (hard links)");
    }
    QTest::newRow("store, another account's file") << QString() << QStringLiteral("stranger") << QStringLiteral("belongs to nobody");
    QTest::newRow("-wal, another account's file") << QStringLiteral("-wal") << QStringLiteral("stranger")
                                                  << QStringLiteral("belongs to nobody");
}

void TestPlantedFiles::plantedAtStore()
{
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    QFETCH(QString, found);
    if (kind == QLatin1String("stranger") && ::geteuid() != 0)
        QSKIP("only root can give a file to another account");
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"), {{QStringLiteral("store_retry_ms"), 0}},
                                               CServiceHome::Store::None);
    const QString store = CPermProfile::load(profile).sqliteFile;
    QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
    // An empty file readable by everyone, somewhere else.
    const QString target = m_elsewhere.filePath(profile + QStringLiteral(".target"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.close();
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther));
    const QString planted = store + suffix;
    QVERIFY(plant(kind, planted, target));

    QString err;
    QCOMPARE(permctl({QStringLiteral("--profile"), profile, QStringLiteral("init")}, err), 1);
    QVERIFY2(err.contains(planted) && err.contains(found), qPrintable(err));
    CPermStore station(profile, QStringLiteral("station"));
    QVERIFY(!station.open());
    QVERIFY2(station.lastError().contains(planted) && station.lastError().contains(found),
             qPrintable(station.lastError()));
    // The other file is as it was, and nothing was made beside it.
    QCOMPARE(QFileInfo(target).size(), qint64(0));
    QCOMPARE(QDir(m_elsewhere.path()).entryList({profile + QStringLiteral(".target*")}, QDir::Files).size(), 1);
}

void TestPlantedFiles::plantedSettings()
{
    const QString profile = m_home->addProfile(QStringLiteral("sqlite"), {{QStringLiteral("store_retry_ms"), 0}});
    CPermStore before(profile, QStringLiteral("before"));
    QVERIFY2(before.open(), qPrintable(before.lastError()));
    const QString settings = m_home->path() + QStringLiteral("/etc/settings.ini");
    const QString moved = m_elsewhere.filePath(QStringLiteral("settings.ini"));
    QVERIFY(QFile::rename(settings, moved));
    QVERIFY(QFile::link(moved, settings));
    CPermStore station(profile, QStringLiteral("station"));
    const bool opened = station.open();
    const QString error = station.lastError();
    QString err;
    const int code = permctl({QStringLiteral("--profile"), profile, QStringLiteral("users")}, err);
    QVERIFY(QFile::remove(settings));
    QVERIFY(QFile::rename(moved, settings));
    QVERIFY(!opened);
    QVERIFY2(error.contains(settings) && error.contains(QLatin1String("is a symbolic link")), qPrintable(error));
    QCOMPARE(code, 1);
    QVERIFY2(err.contains(settings), qPrintable(err));
}

void TestPlantedFiles::plantedPasswordFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("found");
    QTest::newRow("symbolic link") << QStringLiteral("link") << QStringLiteral("is a symbolic link");
    QTest::newRow("hard link") << QStringLiteral("hard link") << QStringLiteral("names (hard links)");
    QTest::newRow("another account's file") << QStringLiteral("stranger") << QStringLiteral("belongs to nobody");
}

// The password is read from the file opened, never through a link.
void TestPlantedFiles::plantedPasswordFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, found);
    if (kind == QLatin1String("stranger") && ::geteuid() != 0)
        QSKIP("only root can give a file to another account");
    const QString section = QStringLiteral("perm_mng.pw_") + QString(kind).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString profile = section.mid(QStringLiteral("perm_mng.").size());
    const QString secret = m_elsewhere.filePath(profile + QStringLiteral(".secret"));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not-the-password\n");
    file.close();
    QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString planted = m_home->path() + QStringLiteral("/etc/") + profile + QStringLiteral(".password");
    QVERIFY(plant(kind, planted, secret));
    {
        QSettings s(m_home->path() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
        s.beginGroup(section);
        s.setValue(QStringLiteral("pg_database"), QStringLiteral("nowhere"));
        s.setValue(QStringLiteral("pg_host"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("pg_password_file"), profile + QStringLiteral(".password"));
    }
    CPermStore station(profile, QStringLiteral("station"));
    QVERIFY(!station.open());
    QVERIFY2(station.lastError().contains(planted) && station.lastError().contains(found),
             qPrintable(station.lastError()));
}

QTEST_GUILESS_MAIN(TestPlantedFiles)
#include "tst_plantedfiles.moc"
