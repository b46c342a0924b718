/*
 * Runs bihost once per table row and checks its exit code, its error output and, where there is
 * one, its last quit event. The rows hold placeholders, since the temporary home and the script
 * file exist only once the test body has made them. The body fills these in, adds the plugin
 * folder where a row names none, and then starts the run.
 */
#include "CHostRun.h"

#include <QDir>
#include <QtTest>

// Every exit code of bihost, as the table of docs/host.md gives them, each
// with the message that goes with it.
class TestHostExit : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
};

void TestHostExit::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("noDisplay");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // "@script" and "@home" are replaced in exitCodes() with the script file's path and the
    // product home.
    const QStringList edit{QStringLiteral("--edit")};
    const QStringList scripted = edit + QStringList{QStringLiteral("--script"), QStringLiteral("@script")};
    QTest::newRow("0: the scenario ended") << scripted << QByteArray("sleep 1\n") << false << 0 << QString();
    QTest::newRow("quit CODE") << scripted << QByteArray("quit 7\n") << false << 7 << QString();
    // The folder in this path doesn't exist in the home, so the screenshot can't be saved.
    QTest::newRow("1: --screenshot not written")
        << edit + QStringList{QStringLiteral("--screenshot"), QStringLiteral("@home/no/such/folder/shot.png")}
        << QByteArray() << false << 1 << QString();
    QTest::newRow("2: a bad command line") << QStringList{QStringLiteral("--frobnicate")} << QByteArray() << false << 2
                                           << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("2: a fault of the scenario")
        << scripted << QByteArray("frobnicate\n") << false << 2 << QStringLiteral(":1: unknown command");
    // The home holds a copy of etc/ and resource/, a folder without a plugin to find.
    QTest::newRow("3: no widget plugin")
        << scripted + QStringList{QStringLiteral("--plugin"), QStringLiteral("@home")} << QByteArray("quit\n") << false
        << 3 << QStringLiteral("no widget plugin");
    QTest::newRow("4: the panel lacks the slots")
        << scripted + QStringList{QStringLiteral("--plugin"), QStringLiteral(BARE_PANEL_PLUGIN)} << QByteArray("quit\n")
        << false << 4 << QStringLiteral("the panel has no ");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Only for platforms where a window needs a display named in the environment.
    QTest::newRow("5: a window without a display") << edit << QByteArray() << true << 5
                                                   << QStringLiteral("no display to show the window on");
#endif
}

void TestHostExit::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, script);
    QFETCH(bool, noDisplay);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    // Rows that test the plugin choice bring their own --plugin; the others get the real one, so
    // that they fail for their own reason and not for a missing plugin.
    if (!arguments.contains(QLatin1String("--plugin")))
        arguments << QStringLiteral("--plugin") << CHostRun::pluginDir();
    // Written for rows without a script too; their file is empty and no argument refers to it.
    const QString scriptFile = host.writeFile(QStringLiteral("script.txt"), script);
    arguments.replaceInStrings(QStringLiteral("@script"), scriptFile);
    arguments.replaceInStrings(QStringLiteral("@home"), host.home());
    if (noDisplay) {
        // No display and no platform chosen, as on a server without one.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            host.environment().remove(QLatin1String(name));
    }

    QVERIFY(host.run(arguments));

    const QString err = QString::fromUtf8(host.standardError());
    QCOMPARE(host.exitCode(), exitCode);
    // An empty message is contained in any text, so rows without one check the code alone.
    QVERIFY2(err.contains(message), qPrintable(err));
    const QVector<QJsonObject> quits = host.events(QStringLiteral("quit"));
    // A run that got as far as its window says how it ends.
    if (!quits.isEmpty())
        QCOMPARE(quits.last().value(QStringLiteral("code")).toInt(), exitCode);
}

// The test itself needs no display; only the bihost child opens a window.
QTEST_GUILESS_MAIN(TestHostExit)
#include "tst_host_exit.moc"
