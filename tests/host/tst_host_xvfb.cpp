#include "CHostRun.h"
#include "CTerminalProcess.h"
#include "CXvfbServer.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cstdlib>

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
    CXvfbServer m_server;
};

namespace {

// The face image as the label draws it: scaled to the label, over the
// window's background.
QImage expectedFace(const QString &file, const QSize &size, const QColor &background)
{
    const QImage face = QImage(file).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage composed(size, QImage::Format_RGB32);
    composed.fill(background);
    QPainter painter(&composed);
    painter.drawImage(0, 0, face);
    return composed;
}

// Mean absolute difference per channel, 0 to 255.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return static_cast<double>(sum) / (3.0 * left.width() * left.height());
}

QRect rectOf(const QJsonObject &object)
{
    return QRect(object.value(QStringLiteral("x")).toInt(), object.value(QStringLiteral("y")).toInt(),
                 object.value(QStringLiteral("width")).toInt(),
                 object.value(QStringLiteral("height")).toInt());
}

// What a screenshot of the window shows in the panel's face label.
struct SFaceShot
{
    QImage shown;
    QColor background;
};

// Runs bihost on display with arguments and the script body, then a
// screenshot; fills shot from it. Failures are the test's own.
void takeFaceShot(CHostRun &host, const QString &display, const QStringList &arguments,
                  const QByteArray &body, SFaceShot *result)
{
    host.environment().insert(QStringLiteral("DISPLAY"), display);
    host.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString png = host.path(QStringLiteral("window.png"));
    const QString script =
        host.writeFile(QStringLiteral("shot.txt"), body + "screenshot " + png.toUtf8() + "\nquit\n");

    QVERIFY(host.run(arguments + QStringList{QStringLiteral("--plugin"), CHostRun::pluginDir(),
                                             QStringLiteral("--script"), script}));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());

    const QVector<QJsonObject> shots = host.events(QStringLiteral("screenshot"));
    QCOMPARE(shots.size(), 1);
    const QJsonObject shot = shots.first();
    QCOMPARE(host.events(QStringLiteral("start")).first().value(QStringLiteral("platform")).toString(),
             QStringLiteral("xcb"));
    // Taken from the screen's pixels, not rendered by the host itself.
    QCOMPARE(shot.value(QStringLiteral("source")).toString(), QStringLiteral("screen"));

    const QImage window(png);
    QVERIFY(!window.isNull());
    const QRect panel = rectOf(shot.value(QStringLiteral("panel")).toObject());
    const QRect face = rectOf(shot.value(QStringLiteral("face")).toObject());
    QVERIFY(face.width() > 100 && face.height() > 100);
    QVERIFY(panel.contains(face));
    QVERIFY(window.rect().contains(face));

    // The panel's margin shows the window's background around the label.
    result->background = window.pixelColor(panel.topLeft() + QPoint(1, 1));
    result->shown = window.copy(face);
}

// Scaling filters differ between Qt's paths; the mean stays far below this
// for the right image, and far above it for any other face image.
const double kTolerance = 6.0;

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
    SFaceShot shot;
    takeFaceShot(host, m_server.display(), arguments, QByteArray(), &shot);
    if (QTest::currentTestFailed())
        return;

    const QString icons = host.path(QStringLiteral("resource/product/common/gui/icon/bi/"));
    const double light = meanDifference(
        shot.shown, expectedFace(icons + QStringLiteral("face_light.png"), shot.shown.size(), shot.background));
    const double dark = meanDifference(
        shot.shown, expectedFace(icons + QStringLiteral("face_dark.png"), shot.shown.size(), shot.background));
    qInfo("mean difference from the light face %.2f, from the dark face %.2f", light, dark);
    QVERIFY2(light < kTolerance, qPrintable(QStringLiteral("light differs by %1").arg(light)));
    QVERIFY2(dark > kTolerance, qPrintable(QStringLiteral("dark differs by only %1").arg(dark)));
}

void TestHostXvfb::panelShowsTheReturnedFace()
{
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.makeStore(QStringLiteral("operator"), "Xv8&host-xvfb-Secret", 7));
    const QString picture = qEnvironmentVariable("BI_SOURCE_HOME") + QStringLiteral("/demo/face_demo.png");
    CTerminalProcess simulator(host.environment());
    QVERIFY2(simulator.start({QStringLiteral("--user"), QStringLiteral("operator"),
                              QStringLiteral("--picture"), picture}),
             qPrintable(simulator.errorString()));

    SFaceShot shot;
    takeFaceShot(host, m_server.display(), QStringList(), "identify\nwait-signal 30000\n", &shot);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(simulator.stop());
    const QVector<QJsonObject> results = host.events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(host.events(QStringLiteral("login")).first().value(QStringLiteral("answer")).toString(),
             QStringLiteral("0"));

    const QString icons = host.path(QStringLiteral("resource/product/common/gui/icon/bi/"));
    const double returned =
        meanDifference(shot.shown, expectedFace(picture, shot.shown.size(), shot.background));
    const double light = meanDifference(
        shot.shown, expectedFace(icons + QStringLiteral("face_light.png"), shot.shown.size(), shot.background));
    qInfo("mean difference from the returned face %.2f, from the default face %.2f", returned, light);
    QVERIFY2(returned < kTolerance, qPrintable(QStringLiteral("returned face differs by %1").arg(returned)));
    QVERIFY2(light > kTolerance, qPrintable(QStringLiteral("default face differs by only %1").arg(light)));
}

QTEST_MAIN(TestHostXvfb)
#include "tst_host_xvfb.moc"
