/*
 * Checks on a virtual X display that bihost paints the right face into its panel. initTestCase
 * starts the one X server that both tests share; a test then builds its own CHostRun, has
 * takeFaceShot run the host with a script and read the screenshot, and compares that shot with
 * image files. The comparisons come in pairs: the expected face must differ by less than
 * CFaceShot::kTolerance and another face by more, so a shot that resembles both cannot pass.
 */
#include "CFaceShot.h"
#include "CHostRun.h"
#include "CTerminalProcess.h"
#include "CXvfbServer.h"

#include <QtTest>

// bihost on a real (virtual) X display: the window as the screen shows it,
// with the panel's default face image in the panel, and after an
// identification the face that the terminal sent.
class TestHostXvfb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void panelShowsTheDefaultFace_data();
    void panelShowsTheDefaultFace();
    void panelShowsTheReturnedFace();

private:
    // Lives as long as the test object, so the display that initTestCase brings up is still there
    // for the last host run.
    CXvfbServer m_server;
};

namespace {

// Runs bihost on display with arguments and the script body, then a
// screenshot; reads shot from it. Failures are the test's own.
void takeFaceShot(CHostRun &host, const QString &display, const QStringList &arguments,
                  const QByteArray &body, CFaceShot *shot)
{
    // Both variables have to be in place before run(): DISPLAY leads the host to the test's own
    // server, and QT_QPA_PLATFORM overrides a platform, such as offscreen, that the caller's
    // environment may name.
    host.environment().insert(QStringLiteral("DISPLAY"), display);
    host.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString png = host.path(QStringLiteral("window.png"));
    // The body has to end with its own newline, or its last command would run into the word
    // screenshot. An empty body leaves just the screenshot and quit.
    const QString script =
        host.writeFile(QStringLiteral("shot.txt"), body + "screenshot " + png.toUtf8() + "\nquit\n");

    // A failing QVERIFY returns from this helper alone, so callers ask QTest::currentTestFailed()
    // before they use the shot.
    QVERIFY(host.run(arguments + QStringList{QStringLiteral("--plugin"), CHostRun::pluginDir(),
                                             QStringLiteral("--script"), script}));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());

    const QVector<QJsonObject> shots = host.events(QStringLiteral("screenshot"));
    QCOMPARE(shots.size(), 1);
    QCOMPARE(host.events(QStringLiteral("start")).first().value(QStringLiteral("platform")).toString(),
             QStringLiteral("xcb"));
    // Taken from the screen's pixels, not rendered by the host itself.
    QCOMPARE(shots.first().value(QStringLiteral("source")).toString(), QStringLiteral("screen"));
    QCOMPARE(shots.first().value(QStringLiteral("file")).toString(), png);
    QString why;
    QVERIFY2(shot->read(shots.first(), &why), qPrintable(why));
}

} // namespace

void TestHostXvfb::initTestCase()
{
    QVERIFY2(m_server.start(1024, 768), qPrintable(m_server.errorString()));
}

void TestHostXvfb::panelShowsTheDefaultFace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("edit mode") << QStringList{QStringLiteral("--edit")};
    QTest::newRow("run mode") << QStringList();
}

void TestHostXvfb::panelShowsTheDefaultFace()
{
    QFETCH(QStringList, arguments);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    CFaceShot shot;
    takeFaceShot(host, m_server.display(), arguments, QByteArray(), &shot);
    if (QTest::currentTestFailed())
        return;

    const QString icons = host.path(QStringLiteral("resource/product/common/gui/icon/bi/"));
    const double light = shot.differenceFrom(icons + QStringLiteral("face_light.png"));
    const double dark = shot.differenceFrom(icons + QStringLiteral("face_dark.png"));
    qInfo("mean difference from the light face %.2f, from the dark face %.2f", light, dark);
    QVERIFY2(light < CFaceShot::kTolerance, qPrintable(QStringLiteral("light differs by %1").arg(light)));
    QVERIFY2(dark > CFaceShot::kTolerance, qPrintable(QStringLiteral("dark differs by only %1").arg(dark)));
}

void TestHostXvfb::panelShowsTheReturnedFace()
{
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.makeStore(QStringLiteral("operator"), "Xv8&host-xvfb-Secret", 7));
    const QString picture = qEnvironmentVariable("BI_SOURCE_HOME") + QStringLiteral("/demo/face_demo.png");
    // Started before takeFaceShot, so that the terminal is already up when the script says
    // identify.
    CTerminalProcess simulator(host.environment());
    QVERIFY2(simulator.start({QStringLiteral("--user"), QStringLiteral("operator"),
                              QStringLiteral("--picture"), picture}),
             qPrintable(simulator.errorString()));

    CFaceShot shot;
    // The wait keeps the screenshot behind the result; without it the shot could still show the
    // default face.
    takeFaceShot(host, m_server.display(), QStringList(), "identify\nwait-signal 30000\n", &shot);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(simulator.stop());
    // The events are checked before the pictures, so a failed identification is reported as such
    // and not as a wrong face.
    const QVector<QJsonObject> results = host.events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(host.events(QStringLiteral("login")).first().value(QStringLiteral("answer")).toString(),
             QStringLiteral("0"));

    const QString icons = host.path(QStringLiteral("resource/product/common/gui/icon/bi/"));
    const double returned = shot.differenceFrom(picture);
    const double light = shot.differenceFrom(icons + QStringLiteral("face_light.png"));
    qInfo("mean difference from the returned face %.2f, from the default face %.2f", returned, light);
    QVERIFY2(returned < CFaceShot::kTolerance, qPrintable(QStringLiteral("returned face differs by %1").arg(returned)));
    QVERIFY2(light > CFaceShot::kTolerance, qPrintable(QStringLiteral("default face differs by only %1").arg(light)));
}

QTEST_MAIN(TestHostXvfb)
#include "tst_host_xvfb.moc"
