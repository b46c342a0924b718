// The vote of the terminal's settings: no value makes one frame enough.
#include "CFaceTermSettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestFaceTermSettings : public QObject
{
    Q_OBJECT

private slots:
    void vote_data();
    void vote();
};

void TestFaceTermSettings::vote_data()
{
    QTest::addColumn<QVariant>("votes");  // invalid: not set
    QTest::addColumn<QVariant>("window"); // invalid: not set
    QTest::addColumn<int>("usedVotes");
    QTest::addColumn<int>("usedWindow");
    QTest::newRow("defaults") << QVariant() << QVariant() << 3 << 5;
    QTest::newRow("one of one") << QVariant(1) << QVariant(1) << 2 << 3;
    QTest::newRow("two of three") << QVariant(2) << QVariant(3) << 2 << 3;
    QTest::newRow("one of five") << QVariant(1) << QVariant(5) << 3 << 5;
    QTest::newRow("two of ten") << QVariant(2) << QVariant(10) << 6 << 10;
    QTest::newRow("all of thirty") << QVariant(30) << QVariant(30) << 30 << 30;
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

QTEST_GUILESS_MAIN(TestFaceTermSettings)
#include "tst_facetermsettings.moc"
