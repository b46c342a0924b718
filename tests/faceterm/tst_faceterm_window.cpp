// The face screen (the terminal's, and permctl's at enrolment) on a virtual X
// display of the test's own: each state as the screen shows it, read back
// from screenshots of the display.
#include "CFaceWindow.h"
#include "CXvfbServer.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTranslator>
#include <QtTest>

#include <cstdio>

using State = SFaceView::State;

namespace {

const QSize kScreen(640, 480);
// The camera's picture: grey, with a red mark and the face's box on its
// left half.
const QSize kPicture(320, 240);
const QRect kMark(20, 100, 60, 40);

QImage picture()
{
    QImage image(kPicture, QImage::Format_RGB888);
    image.fill(QColor(128, 128, 128));
    QPainter(&image).fillRect(kMark, QColor(255, 0, 0));
    return image;
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 40;
}

// The mean x of the screenshot's red pixels in its upper part; -1 without any.
double redCentre(const QImage &shot, int bottom)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (near(shot.pixelColor(x, y), QColor(255, 0, 0))) {
                sum += x;
                ++count;
            }
    return count ? sum / count : -1;
}

bool hasWhite(const QImage &shot, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixelColor(x, y).lightness() > 240)
                return true;
    return false;
}

} // namespace

Q_DECLARE_METATYPE(State)

class TestFacetermWindow : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void answerFadesToIdle();
    void fullScreen();
    void englishStation();

private:
    QImage shoot(const QWidget &window);
};

QImage TestFacetermWindow::shoot(const QWidget &window)
{
    // The display's own pixels, as a person in front of it sees them.
    QTest::qWait(100);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void TestFacetermWindow::states_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("name");
    QTest::newRow("look at the camera") << State::LookAtCamera << QString();
    QTest::newRow("come closer") << State::ComeCloser << QString();
    QTest::newRow("too dark") << State::TooDark << QString();
    QTest::newRow("one person at a time") << State::OnePerson << QString();
    QTest::newRow("blink now") << State::BlinkNow << QString();
    QTest::newRow("recognised") << State::Recognised << QStringLiteral("Alice Chen");
    QTest::newRow("not recognised") << State::NotRecognised << QString();
    QTest::newRow("idle") << State::Idle << QString();
    // Enrolment's.
    QTest::newRow("too bright") << State::TooBright << QString();
    QTest::newRow("hold still") << State::HoldStill << QString();
    QTest::newRow("face the camera") << State::FaceCamera << QString();
    QTest::newRow("taken") << State::Taken << QString();
}

void TestFacetermWindow::states()
{
    QFETCH(State, state);
    QFETCH(QString, name);
    CFaceWindow window;
    window.setGeometry(QRect(QPoint(0, 0), kScreen));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The answers keep the picture the attempt showed last.
    SFaceView seen;
    seen.state = State::LookAtCamera;
    seen.picture = picture();
    seen.face = kMark;
    window.showView(seen);
    SFaceView view;
    view.state = state;
    view.name = name;
    view.kept = 2;
    if (state != State::Recognised && state != State::NotRecognised && state != State::Idle) {
        view.picture = picture();
        view.face = kMark;
    }
    window.showView(view);
    const QImage shot = shoot(window);
    QCOMPARE(shot.size(), kScreen);

    const int band = int(kScreen.height() * 0.16);
    const QRect bandRect(0, kScreen.height() - band, kScreen.width(), band);
    if (state == State::Idle) {
        // Dark: no picture, no prompt.
        QCOMPARE(redCentre(shot, kScreen.height()), -1.0);
        QVERIFY(!hasWhite(shot, shot.rect()));
        QVERIFY(near(shot.pixelColor(5, kScreen.height() - 5), Qt::black));
        return;
    }
    QVERIFY2(near(shot.pixelColor(5, kScreen.height() - 5), CFaceWindow::band(state)),
             qPrintable(shot.pixelColor(5, kScreen.height() - 5).name()));
    // The prompt's text on the band.
    QVERIFY(hasWhite(shot, bandRect));
    QVERIFY(!CFaceWindow::prompt(view).isEmpty());
    if (!name.isEmpty())
        QVERIFY(CFaceWindow::prompt(view).contains(name));
    if (state == State::Taken)
        QCOMPARE(CFaceWindow::prompt(view), QStringLiteral("已采集 2 张"));
    // Mirrored: the mark on the picture's left shows on the screen's right.
    const double red = redCentre(shot, kScreen.height() - band);
    QVERIFY2(red > kScreen.width() / 2, qPrintable(QString::number(red)));
    if (state != State::Recognised && state != State::NotRecognised) {
        // The face's box in the band's colour around the mirrored mark.
        int boxed = 0;
        for (int x = int(red) - 80; x < int(red) + 80; ++x)
            for (int y = 0; y < kScreen.height() - band; ++y)
                if (x >= 0 && x < kScreen.width() && near(shot.pixelColor(x, y), CFaceWindow::band(state)))
                    ++boxed;
        QVERIFY2(boxed > 100, qPrintable(QString::number(boxed)));
    }
}

void TestFacetermWindow::answerFadesToIdle()
{
    CFaceWindow window;
    window.setGeometry(QRect(QPoint(0, 0), kScreen));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SFaceView view;
    view.state = State::Recognised;
    view.name = QStringLiteral("Alice Chen");
    window.showView(view);
    QVERIFY(near(shoot(window).pixelColor(5, kScreen.height() - 5), CFaceWindow::band(State::Recognised)));
    QTRY_VERIFY_WITH_TIMEOUT(near(shoot(window).pixelColor(5, kScreen.height() - 5), Qt::black),
                             CFaceWindow::kAnswerMs + 5000);
}

void TestFacetermWindow::fullScreen()
{
    // A kiosk's screen: the whole display.
    CFaceWindow window;
    window.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.geometry(), QGuiApplication::primaryScreen()->geometry());
}

void TestFacetermWindow::englishStation()
{
    // faceterm installs the station language's file, as here English.
    QTranslator english;
    QVERIFY(english.load(QStringLiteral("faceterm_en"), qEnvironmentVariable("BI_TRANSLATIONS_DIR")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    SFaceView view;
    view.state = State::BlinkNow;
    QCOMPARE(CFaceWindow::prompt(view), QStringLiteral("Blink now"));
    view.state = State::Recognised;
    view.name = QStringLiteral("Alice Chen");
    QCOMPARE(CFaceWindow::prompt(view), QStringLiteral("Recognised: Alice Chen"));
    SFaceView taken;
    taken.state = State::Taken;
    taken.kept = 3;
    QCOMPARE(CFaceWindow::prompt(taken), QStringLiteral("Kept 3 frames"));
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(CFaceWindow::prompt(view), QStringLiteral("已识别:Alice Chen"));
}

int main(int argc, char *argv[])
{
    // The display is the test's own, not the offscreen platform.
    CXvfbServer server;
    if (!server.start(kScreen.width(), kScreen.height())) {
        std::fprintf(stderr, "no virtual X server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestFacetermWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faceterm_window.moc"
