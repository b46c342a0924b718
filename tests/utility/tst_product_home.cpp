// The paths of the product home as the programs print them: a home whose
// etc, data and log are links to other folders, as the Debian packages lay
// it out, names those folders.
#include "pub_utility_api/CProductHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using tqm_public::CProductHome;

namespace {

// A link to a folder as the system makes it: on Windows a directory symbolic
// link (QFile::link makes a shortcut there, a file the system does not follow).
bool linkFolder(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Read back: Wine 8 reports success and makes none.
    return QFileInfo(link).isSymLink();
#else
    return QFile::link(target, link);
#endif
}

} // namespace

class TestProductHome : public QObject
{
    Q_OBJECT

private slots:
    void paths_data();
    void paths();
};

void TestProductHome::paths_data()
{
    QTest::addColumn<bool>("linked");
    QTest::newRow("folders in the home") << false;
    QTest::newRow("links to folders elsewhere") << true;
}

void TestProductHome::paths()
{
    QFETCH(bool, linked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    const QString home = root + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home + QStringLiteral("/resource")));
    QString etc = home + QStringLiteral("/etc"), data = home + QStringLiteral("/data"),
            log = home + QStringLiteral("/log");
    if (linked) {
        etc = root + QStringLiteral("/etc-biwidget");
        data = root + QStringLiteral("/var-lib-biwidget");
        log = root + QStringLiteral("/var-log-biwidget");
        for (const QString &target : {etc, data, log})
            QVERIFY(QDir().mkpath(target));
#ifdef Q_OS_WIN
        if (!linkFolder(etc, home + QStringLiteral("/etc")))
            QSKIP("no directory symbolic link is made here (Wine 8 reports one made and makes none; Windows wants"
                  " the privilege or developer mode)");
#else
        QVERIFY(linkFolder(etc, home + QStringLiteral("/etc")));
#endif
        QVERIFY(linkFolder(data, home + QStringLiteral("/data")));
        QVERIFY(linkFolder(log, home + QStringLiteral("/log")));
    } else {
        for (const QString &folder : {etc, data, log})
            QVERIFY(QDir().mkpath(folder));
    }
    qputenv("TQM_PRODUCT_HOME", home.toUtf8());

    QCOMPARE(QString::fromStdString(CProductHome::rootDir()), home);
    QCOMPARE(QString::fromStdString(CProductHome::settingsFile()), etc + QStringLiteral("/settings.ini"));
    QCOMPARE(QString::fromStdString(CProductHome::loggingFile()), etc + QStringLiteral("/log4cplus.properties"));
    QCOMPARE(QString::fromStdString(CProductHome::dataDir()), data);
    QCOMPARE(QString::fromStdString(CProductHome::logDir()), log);
    QCOMPARE(QString::fromStdString(CProductHome::resourceDir()), home + QStringLiteral("/resource"));
    QCOMPARE(QString::fromStdString(CProductHome::path("data/face-models")), data + QStringLiteral("/face-models"));
    QCOMPARE(QString::fromStdString(CProductHome::path("./data//x/../face-models")),
             data + QStringLiteral("/face-models"));
}

QTEST_GUILESS_MAIN(TestProductHome)
#include "tst_product_home.moc"
