// The vote of the terminal's settings: no value makes one frame enough; the
// snapshots' folder.
#include "CFaceTermSettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each data row gets a temporary product home of its own, writes at most a few keys to
// etc/settings.ini there, points TQM_PRODUCT_HOME at it and compares what
// CFaceTermSettings::load() returns. The variable has to be set before the load, and the directory
// has to outlive it. A row with an invalid QVariant leaves its key out, so the defaults are tested
// through the same path as set values.
class TestFaceTermSettings : public QObject
{
    Q_OBJECT

private slots:
    void vote_data();
    void vote();
    void snapshotsDir_data();
    void snapshotsDir();
};

void TestFaceTermSettings::vote_data()
{
    QTest::addColumn<QVariant>("votes");  // invalid: not set
    QTest::addColumn<QVariant>("window"); // invalid: not set
    QTest::addColumn<int>("usedVotes");
    QTest::addColumn<int>("usedWindow");
    QTest::newRow("defaults") << QVariant() << QVariant() << 3 << 5;
    // The expected window is at least 3 and the expected votes more than half of it: 1 of 1
    // becomes 2 of 3.
    QTest::newRow("one of one") << QVariant(1) << QVariant(1) << 2 << 3;
    QTest::newRow("two of three") << QVariant(2) << QVariant(3) << 2 << 3;
    QTest::newRow("one of five") << QVariant(1) << QVariant(5) << 3 << 5;
    // Too few votes rise to the smallest majority, the window staying as set: 10 / 2 + 1 = 6.
    QTest::newRow("two of ten") << QVariant(2) << QVariant(10) << 6 << 10;
    QTest::newRow("all of thirty") << QVariant(30) << QVariant(30) << 30 << 30;
    // The default of 3 votes still fits a window of 3, so all three frames must agree.
    QTest::newRow("window only") << QVariant() << QVariant(3) << 3 << 3;
}

void TestFaceTermSettings::vote()
{
    QFETCH(QVariant, votes);
    QFETCH(QVariant, window);
    QFETCH(int, usedVotes);
    QFETCH(int, usedWindow);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("etc")));
    {
        // The inner block destroys s, which writes its pending values to the file before load()
        // reads it.
        QSettings s(home.filePath(QStringLiteral("etc/settings.ini")), QSettings::IniFormat);
        if (votes.isValid())
            s.setValue(QStringLiteral("face/votes"), votes);
        if (window.isValid())
            s.setValue(QStringLiteral("face/window"), window);
    }
    qputenv("TQM_PRODUCT_HOME", home.path().toUtf8());
    const CFaceTermSettings settings = CFaceTermSettings::load();
    QCOMPARE(settings.votes, usedVotes);
    QCOMPARE(settings.window, usedWindow);
}

void TestFaceTermSettings::snapshotsDir_data()
{
    QTest::addColumn<QVariant>("value"); // invalid: not set
    QTest::addColumn<QString>("folder"); // below the product home, or absolute
    QTest::newRow("default") << QVariant() << QStringLiteral("data/snapshots");
    QTest::newRow("relative") << QVariant(QStringLiteral("data/refused/../kept")) << QStringLiteral("data/kept");
    QTest::newRow("absolute") << QVariant(QStringLiteral("/var/lib/terminal//snapshots/"))
                              << QStringLiteral("/var/lib/terminal/snapshots");
}

void TestFaceTermSettings::snapshotsDir()
{
    QFETCH(QVariant, value);
    QFETCH(QString, folder);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("etc")));
    // The temporary QSettings is destroyed at the end of this statement, so the value is on disk
    // before the load.
    if (value.isValid())
        QSettings(home.filePath(QStringLiteral("etc/settings.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("face/snapshots_dir"), value);
    qputenv("TQM_PRODUCT_HOME", home.path().toUtf8());
    // A relative folder is resolved against this row's home, an absolute one stands as it is.
    const QString expected = QDir::isAbsolutePath(folder) ? folder : QDir(home.path()).filePath(folder);
    QCOMPARE(CFaceTermSettings::load().snapshotsDir, QDir::cleanPath(expected));
}

QTEST_GUILESS_MAIN(TestFaceTermSettings)
#include "tst_facetermsettings.moc"
