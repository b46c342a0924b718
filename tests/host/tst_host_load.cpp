/*
 * Gives the host files and folders without a usable plugin and checks the exit code, the path and
 * reason on standard error, and that no start event was logged. A second test puts a foreign
 * plugin beside the real one and expects the folder to load all the same. Fixtures are written or
 * copied into a plugins folder under the run's own path, so a folder case sees just what the test
 * put there. Where the refusal comes from Qt, the expected text is asked of QPluginLoader in the
 * test process and not written down here.
 */
#include "CHostRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QtTest>

// bihost refuses, with a message naming the file and the reason and with a
// non-zero exit, every library that is not a widget plugin.
class TestHostLoad : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatIsNoWidgetPlugin_data();
    void refusesWhatIsNoWidgetPlugin();
    void passesOverOtherInterfacesInAFolder();
};

namespace {

#ifdef Q_OS_WIN
// The suffix has to be the platform's own, so that the name passes for a library and the content
// is what fails.
const char kTextLibrary[] = "notaplugin.dll";
#else
const char kTextLibrary[] = "libnotaplugin.so";
#endif

// What QPluginLoader itself says when it tries to load file.
QString loaderReason(const QString &file)
{
    // The result of load() is not needed: errorString() holds the reason afterwards.
    QPluginLoader loader(file);
    loader.load();
    return loader.errorString();
}

// Returns the path of the copy, or an empty string on failure. QFile::copy does not overwrite, so
// copying the same file name into a folder twice fails as well.
QString copyInto(const QString &file, const QString &folder)
{
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + QFileInfo(file).fileName();
    return QFile::copy(file, target) ? target : QString();
}

} // namespace

void TestHostLoad::refusesWhatIsNoWidgetPlugin_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("asFolder");
    QTest::addColumn<QString>("reason");

    // "loader" is a marker, not an expected text: the test replaces it with what loaderReason()
    // gives for the fixture.
    QTest::newRow("text file named as a library") << "text" << false << "loader";
    QTest::newRow("folder with a text file named as a library") << "text" << true << "loader";
    QTest::newRow("plugin of another interface")
        << "other" << false << "plugin of interface \"tqm.OtherInterface/1.0\"";
    QTest::newRow("object refuses the cast")
        << "refuses" << false << "refuses the cast to \"tqm.PluginWidgetInterface/1.0\"";
    QTest::newRow("folder with an object that refuses the cast")
        << "refuses" << true << "refuses the cast to \"tqm.PluginWidgetInterface/1.0\"";
    QTest::newRow("no such file") << "missing" << false << "no such file";
    QTest::newRow("folder of other interfaces only") << "other" << true << "no widget plugin";
}

void TestHostLoad::refusesWhatIsNoWidgetPlugin()
{
    QFETCH(QString, fixture);
    QFETCH(bool, asFolder);
    QFETCH(QString, reason);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    const QString folder = host.path(QStringLiteral("plugins"));
    QString file;
    if (fixture == QLatin1String("text"))
        file = host.writeFile(QStringLiteral("plugins/") + kTextLibrary,
                              "This is text, not a library.\n");
    else if (fixture == QLatin1String("other"))
        file = copyInto(QStringLiteral(OTHER_INTERFACE_PLUGIN), folder);
    else if (fixture == QLatin1String("refuses"))
        file = copyInto(QStringLiteral(NO_INTERFACE_PLUGIN), folder);
    else
        file = folder + QStringLiteral("/libabsent.so");
    // An empty path means the fixture was not set up, and a refusal would then prove nothing. The
    // "missing" case passes with its path set although no file was created there.
    QVERIFY(!file.isEmpty());
    if (reason == QLatin1String("loader")) {
        // Asked about the fixture's own path, because Qt's message can quote the file name.
        reason = loaderReason(file);
        QVERIFY(!reason.isEmpty());
    }

    const QString script = host.writeFile(QStringLiteral("quit.txt"), "quit\n");
    QVERIFY(host.run({QStringLiteral("--plugin"), asFolder ? folder : file,
                      QStringLiteral("--script"), script}));

    const QString err = QString::fromUtf8(host.standardError());
    QVERIFY2(host.exitCode() > 0, qPrintable(err));
    // With only foreign plugins in a folder no single file is to blame, so the message has to name
    // the folder; otherwise it names the file, even when the host was given the folder.
    const QString named = asFolder && fixture == QLatin1String("other")
        ? QFileInfo(folder).absoluteFilePath()
        : QFileInfo(file).absoluteFilePath();
    QVERIFY2(err.contains(named), qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
    // The refusal has to come before the session starts, although the script itself is valid.
    QVERIFY(host.events(QStringLiteral("start")).isEmpty());
}

void TestHostLoad::passesOverOtherInterfacesInAFolder()
{
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    const QString folder = host.path(QStringLiteral("plugins"));
    const QString other = copyInto(QStringLiteral(OTHER_INTERFACE_PLUGIN), folder);
    const QString panel = copyInto(QStringLiteral(PANEL_PLUGIN), folder);
#ifndef Q_OS_WIN
    // The panel finds its libraries beside its folder, as in an installed tree.
    QVERIFY(QFile::link(QDir(CHostRun::pluginDir() + QStringLiteral("/../lib")).absolutePath(),
                        host.path(QStringLiteral("lib"))));
#endif
    QVERIFY(!other.isEmpty());
    QVERIFY(!panel.isEmpty());
    const QString script = host.writeFile(QStringLiteral("quit.txt"), "quit\n");

    // The host gets the folder, not a file, so it has to choose between the two libraries itself.
    QVERIFY(host.run({QStringLiteral("--plugin"), folder, QStringLiteral("--script"), script}));

    const QString err = QString::fromUtf8(host.standardError());
    QCOMPARE(host.exitCode(), 0);
    QVERIFY2(err.contains(QStringLiteral("passed over: ") + QFileInfo(other).absoluteFilePath()),
             qPrintable(err));
    const QVector<QJsonObject> starts = host.events(QStringLiteral("start"));
    // One start event that names the panel shows that the other library was skipped and not
    // started first.
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first().value(QStringLiteral("plugin")).toString(),
             QFileInfo(panel).absoluteFilePath());
}

QTEST_GUILESS_MAIN(TestHostLoad)
#include "tst_host_load.moc"
