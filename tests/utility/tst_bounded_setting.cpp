// The one reading of a whole-number setting that the service, the face engine
// and the face terminal share: a typo takes the default, never 0 or 1.
#include "pub_utility_api/CBoundedSetting.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using tqm_public::CBoundedSetting;

// Each row writes a settings file of its own and reads the value back from it, so the text takes
// the same way as one in a real ini file.
class TestBoundedSetting : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

void TestBoundedSetting::read_data()
{
    QTest::addColumn<QString>("text"); // written as key=text; a null text: no key
    QTest::addColumn<qint64>("expected");

    // Default 80, range 1..1000.
    QTest::newRow("no key") << QString() << qint64(80);
    // Empty but not null, so the key is written with an empty value, unlike in the row before.
    QTest::newRow("empty") << QString("") << qint64(80);
    QTest::newRow("in range") << QStringLiteral("120") << qint64(120);
    QTest::newRow("spaces around") << QStringLiteral("  120  ") << qint64(120);
    QTest::newRow("below") << QStringLiteral("0") << qint64(1);
    QTest::newRow("above") << QStringLiteral("5000") << qint64(1000);
    // Too many digits still make a number, so the nearer limit applies and not the default.
    QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999999") << qint64(1000);
    QTest::newRow("below 64 bits") << QStringLiteral("-99999999999999999999999") << qint64(1);
    QTest::newRow("no number") << QStringLiteral("eighty") << qint64(80);
    QTest::newRow("unit") << QStringLiteral("80px") << qint64(80);
    // Cutting this to 0 and raising it to the minimum would give 1; the whole text must be an
    // integer, so the default 80 applies.
    QTest::newRow("fraction") << QStringLiteral("0.5") << qint64(80);
}

void TestBoundedSetting::read()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        // The writer's block ends before the reader is made, because its destructor is what writes
        // the file.
        QSettings w(file, QSettings::IniFormat);
        // Keeps the file and its group in existence even in the row without the key.
        w.setValue(QStringLiteral("face/other"), 7);
        if (!text.isNull())
            w.setValue(QStringLiteral("face/min_size"), text);
    }
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("face"));
    QCOMPARE(CBoundedSetting::read(s, "min_size", 80, 1, 1000), expected);
}

QTEST_APPLESS_MAIN(TestBoundedSetting)
#include "tst_bounded_setting.moc"
