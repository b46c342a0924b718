// faceterm end to end: bihost with the real panel, the real service on a
// temporary SQLite store with an operator enrolled from dlib's example
// photos, and faceterm answering the station's requests from a clip made
// from another photo of the same person.
#include "CEyeCloser.h"
#include "CEyeLandmarks.h"
#include "CFaceClip.h"
#include "CFacePhotos.h"
#include "CHostRun.h"
#include "CSqlRows.h"
#include "CTerminalProcess.h"

#include "face_engine/CFaceEngine.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QJsonObject>
#include <QtTest>

namespace {

// Given to the store for the operator, and searched for in faceterm's output, where it must not
// turn up.
const char kPassword[] = "Ft7!faceterm-host-Secret";
const char kUser[] = "operator";
const int kGroup = 7;

// Who stands before the camera. Nothing goes with a source that yields no frames, so no clip is
// made for it.
enum class Shown { Operator, OperatorBlinking, Impostor, Nothing };

// Reads a rectangle as the host reports it in its events; a key that is absent counts as 0.
QRect rectOf(const QJsonObject &o)
{
    return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                 o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
}

} // namespace

Q_DECLARE_METATYPE(Shown)

class TestFacetermHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identification_data();
    void identification();
    void refusesToStart_data();
    void refusesToStart();
    void stopHandsBack();

private:
    // The test's own engine and eye model, used to make the blinking clip and to judge the panel's
    // picture. The faceterm process loads its own models from face/models_dir.
    std::unique_ptr<tqm_face::CFaceEngine> m_engine;
    std::unique_ptr<CEyeLandmarks> m_eyes;
    // The first photo is shown to the camera, and the next four are enrolled.
    QStringList m_operator;
};

void TestFacetermHost::initTestCase()
{
    tqm_face::CFaceSettings face;
    face.modelsDir = BI_FACE_MODELS;
    std::string error;
    m_engine = tqm_face::CFaceEngine::create(face, error);
    QVERIFY2(m_engine, error.c_str());
    QString eyesError;
    m_eyes = CEyeLandmarks::load(QLatin1String(CEyeLandmarks::kDebianModel), eyesError);
    QVERIFY2(m_eyes, qPrintable(eyesError));
    m_operator = CFacePhotos::of(QStringLiteral("John_Salley"));
    // One photo to show plus four to enrol make five.
    QVERIFY2(m_operator.size() >= 5 && !CFacePhotos::of(QStringLiteral("John_Savage")).isEmpty(), BI_DLIB_EXAMPLES);
}

// The codes keep the outcomes apart: 0 for a user found, 1 for a refusal after looking, 3 for a
// camera that would not open.
void TestFacetermHost::identification_data()
{
    QTest::addColumn<Shown>("shown");
    QTest::addColumn<QStringList>("source"); // empty: the clip of what is shown
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("strErr");
    QTest::addColumn<bool>("window"); // --window, face/liveness not set

    QTest::newRow("operator") << Shown::Operator << QStringList() << 0 << QString() << false;
    QTest::newRow("impostor") << Shown::Impostor << QStringList() << 1 << QStringLiteral("未找到匹配的人脸") << false;
    // A device that cannot exist, so the row needs no camera and gives the same error on any
    // machine.
    QTest::newRow("missing camera") << Shown::Nothing
                                    << QStringList{QStringLiteral("--camera"), QStringLiteral("/dev/video-missing")}
                                    << 3 << QStringLiteral("无法打开摄像头/dev/video-missing") << false;
    // With a screen the blink check is on without being asked for.
    QTest::newRow("window: the operator's photo") << Shown::Operator << QStringList() << 1
                                                  << QStringLiteral("未检测到眨眼,活体检测未通过") << true;
    QTest::newRow("window: the operator blinking") << Shown::OperatorBlinking << QStringList() << 0 << QString()
                                                   << true;
}

// Prepares a home, a store and a clip, starts faceterm, and lets the host ask for an
// identification through its script. The outcome is then checked from all sides: the host's
// events, faceterm's output, the snapshot folder and the panel.
void TestFacetermHost::identification()
{
    QFETCH(Shown, shown);
    QFETCH(QStringList, source);
    QFETCH(int, code);
    QFETCH(QString, strErr);
    QFETCH(bool, window);

    // A fresh home for each row, so settings, requests and snapshots of one cannot show up in the
    // next.
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.setSetting(QStringLiteral("face/models_dir"), QStringLiteral(BI_FACE_MODELS)));
    // Without a screen the liveness check is the station's choice.
    if (!window)
        QVERIFY(host.setSetting(QStringLiteral("face/liveness"), QStringLiteral("off")));
    // The blink comes some twenty frames in: an instrumented build takes
    // longer than the attempt's usual time to get there.
    if (shown == Shown::OperatorBlinking)
        QVERIFY(host.setSetting(QStringLiteral("face/attempt_ms"), QStringLiteral("20000")));
    // Refusals kept in a folder of the terminal's own, outside the product home.
    const QString snapshots = host.path(QStringLiteral("terminal-state/snapshots"));
    QVERIFY(host.setSetting(QStringLiteral("face/snapshots"), 5));
    QVERIFY(host.setSetting(QStringLiteral("face/snapshots_dir"), snapshots));
    QVERIFY(host.makeStore(QLatin1String(kUser), kPassword, kGroup));
    // Grows into one command, face add operator, with an --image for each of the four photos.
    QStringList enrol{QStringLiteral("face"), QStringLiteral("add"), QLatin1String(kUser)};
    for (const QString &photo : m_operator.mid(1, 4))
        enrol << QStringLiteral("--image") << photo;
    QVERIFY(host.permctl(enrol));

    if (source.isEmpty()) {
        CFaceClip clip;
        // Dark frames first, as from a camera still adjusting to the light.
        clip.addDark(5);
        const cv::Mat photo = CFacePhotos::read(shown == Shown::Impostor ? CFacePhotos::of(QStringLiteral("John_Savage")).first()
                                                                         : m_operator.first());
        if (shown == Shown::OperatorBlinking) {
            // After the 5 dark frames come 8 with open eyes, so the eyes begin to close on frame
            // 14 and are open again from frame 18.
            const CFaceClip blink = CEyeCloser(m_engine->detector(), *m_eyes).blink(photo, 8, {0.5, 1.0, 1.0, 0.4}, 20);
            for (const cv::Mat &frame : blink.frames())
                clip.add(frame);
        } else {
            clip.addFace(photo, 30);
        }
        QString pattern;
        QString error;
        // The pattern filled in here is what --images takes below.
        QVERIFY2(clip.writeImages(host.path(QStringLiteral("clip")), pattern, error), qPrintable(error));
        source = QStringList{QStringLiteral("--images"), pattern};
    }
    CTerminalProcess faceterm(host.environment(), QStringLiteral(FACETERM_PATH), {});
    if (window)
        source << QStringLiteral("--window");
    // T7 has to come back as devTag in the result and in faceterm's own line about the user.
    QVERIFY2(faceterm.start(source + QStringList{QStringLiteral("--device"), QStringLiteral("T7"),
                                                 QStringLiteral("--interval"), QStringLiteral("20")}),
             qPrintable(faceterm.errorString()));

    const QString shot = host.path(QStringLiteral("panel.png"));
    // The host waits up to 30 seconds for the answer, then takes the picture of the panel while
    // the face is still shown, and quits.
    const QString script = host.writeFile(QStringLiteral("face.txt"), "identify\nwait-signal 30000\nscreenshot "
                                                                          + shot.toUtf8() + "\nquit\n");
    QVERIFY(host.run({QStringLiteral("--plugin"), CHostRun::pluginDir(), QStringLiteral("--script"), script}));
    QVERIFY2(host.exitCode() == 0, host.standardError().constData());
    // Stopped before its output is read, so that the text is complete.
    QVERIFY(faceterm.stop());

    const QVector<QJsonObject> results = host.events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    QCOMPARE(result.value(QStringLiteral("code")).toInt(), code);
    const QByteArray lines = faceterm.output();
    QVERIFY(!lines.contains(kPassword));
    QCOMPARE(lines.contains("warning: face/liveness is off"), !window);
    const int kept = QDir(snapshots).entryList({QStringLiteral("refused-*.jpg")}, QDir::Files).size();
    // Only a refusal after looking leaves a picture. With code 3 there was no frame to keep, and
    // an accepted user is not stored.
    QCOMPARE(kept, code == 1 ? 1 : 0);
    // The setting moves the folder, so nothing may appear in the place inside the product's data
    // folder.
    QVERIFY(!QFileInfo::exists(host.path(QStringLiteral("data/snapshots"))));
    if (code != 0) {
        QCOMPARE(result.value(QStringLiteral("strErr")).toString(), strErr);
        // The operator at the panel and the reader of the terminal's output get the same words.
        QVERIFY2(QString::fromUtf8(lines).contains(strErr), lines.constData());
        QVERIFY(host.events(QStringLiteral("login")).isEmpty());
        return;
    }
    QCOMPARE(result.value(QStringLiteral("userName")).toString(), QLatin1String(kUser));
    QCOMPARE(result.value(QStringLiteral("devTag")).toString(), QStringLiteral("T7"));
    QVERIFY2(lines.contains(": identified operator, device T7, "), lines.constData());

    // The host logs the identified user in with the one-time password.
    const QVector<QJsonObject> logins = host.events(QStringLiteral("login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().value(QStringLiteral("trigger")).toString(), QStringLiteral("identify"));
    QCOMPARE(logins.first().value(QStringLiteral("answer")).toString(), QStringLiteral("0"));

    // The panel shows the face faceterm accepted: the engine finds in it a
    // face nearer to the operator's photo than the threshold.
    const QVector<QJsonObject> shots = host.events(QStringLiteral("screenshot"));
    QCOMPARE(shots.size(), 1);
    const QRect faceRect = rectOf(shots.first().value(QStringLiteral("face")).toObject());
    // The label stretches the square picture to its own shape, and the
    // aligned face fills it: back to square, with room around it for the
    // detector.
    const QImage cut = QImage(shot).copy(faceRect).scaled(300, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(!cut.isNull());
    // The cut is 300 by 300, so the canvas is 600 by 600 and the face starts at 150, 150, with a
    // grey border of 150 pixels on every side.
    QImage panelFace(cut.width() * 2, cut.height() * 2, QImage::Format_RGB888);
    panelFace.fill(Qt::gray);
    // The painter is a temporary that ends with this statement, so drawing is finished before the
    // pixels are read below.
    QPainter(&panelFace).drawImage(cut.width() / 2, cut.height() / 2, cut);
    // QImage pads its rows to whole 32-bit words, so the row length is passed along and not worked
    // out from the width.
    const std::vector<tqm_face::SFace> faces = m_engine->describe(tqm_face::CFaceImage::fromPixels(
        panelFace.constBits(), panelFace.width(), panelFace.height(), panelFace.bytesPerLine(), tqm_face::CFaceImage::Channels::Rgb));
    QCOMPARE(int(faces.size()), 1);
    tqm_face::SFace probe;
    // The photo the clip was made from, read afresh from its file.
    QCOMPARE(m_engine->describeOne(tqm_face::CFaceImage::fromFile(m_operator.first().toStdString()), probe),
             tqm_face::CFaceEngine::Refusal::None);
    const double distance = faces.front().descriptor.distance(probe.descriptor);
    QVERIFY2(distance < m_engine->settings().threshold, qPrintable(QString::number(distance)));
}

// Exit code 1 stands for a setting that is wrong or absent, 2 for a command line that cannot be
// used.
void TestFacetermHost::refusesToStart_data()
{
    QTest::addColumn<QString>("liveness"); // empty: not set
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QStringList camera{QStringLiteral("--camera"), QStringLiteral("0")};
    // A typo must not turn the liveness check off.
    QTest::newRow("unknown liveness") << "blinks" << camera << 1 << "face/liveness";
    // Without a screen nobody may run photo-passable by accident.
    QTest::newRow("liveness not chosen") << QString() << camera << 1 << "setting face/liveness is not set";
    QTest::newRow("two sources") << "off"
                                 << QStringList{QStringLiteral("--camera"), QStringLiteral("0"),
                                                QStringLiteral("--video"), QStringLiteral("clip.mkv")}
                                 << 2 << "give one of";
    QTest::newRow("unknown profile") << "off"
                                     << QStringList{QStringLiteral("--profile"), QStringLiteral("nowhere")} << 2
                                     << "no service profile";
}

// Starts faceterm with a faulty setup and expects it to end by itself with a message that names
// the trouble. No store or user is made, since it should not get as far as needing them.
void TestFacetermHost::refusesToStart()
{
    QFETCH(QString, liveness);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.setSetting(QStringLiteral("face/models_dir"), QStringLiteral(BI_FACE_MODELS)));
    if (!liveness.isEmpty())
        QVERIFY(host.setSetting(QStringLiteral("face/liveness"), liveness));
    QProcess faceterm;
    faceterm.setProcessEnvironment(host.environment());
    faceterm.start(QStringLiteral(FACETERM_PATH), args);
    // Also false when the program could not be started at all.
    QVERIFY(faceterm.waitForFinished(30000));
    // A crash would come with an exit code of its own, so the way it ended is checked before the
    // number.
    QCOMPARE(faceterm.exitStatus(), QProcess::NormalExit);
    QCOMPARE(faceterm.exitCode(), exitCode);
    const QString said = QString::fromUtf8(faceterm.readAllStandardError());
    QVERIFY2(said.contains(message), qPrintable(said));
    // Refusing means refusing before any request is taken on.
    QVERIFY(!said.contains(QLatin1String("serving")));
}

// Plays the part of the station by writing a request straight into the store, then stops faceterm
// in the middle of the attempt and looks at what became of the row.
void TestFacetermHost::stopHandsBack()
{
    CHostRun host;
    QVERIFY2(host.isReady(), qPrintable(host.homeError()));
    QVERIFY(host.setSetting(QStringLiteral("face/models_dir"), QStringLiteral(BI_FACE_MODELS)));
    // The attempt would look for a minute at a clip of several seconds.
    QVERIFY(host.setSetting(QStringLiteral("face/attempt_ms"), 60000));
    // Without --window the choice has to be made, or faceterm would refuse to start, as
    // refusesToStart_data() shows.
    QVERIFY(host.setSetting(QStringLiteral("face/liveness"), QStringLiteral("blink")));
    QVERIFY(host.makeStore(QLatin1String(kUser), kPassword, kGroup));
    CFaceClip clip;
    // No face in any frame, so the request can neither be answered with a user nor finish early.
    clip.addEmpty(300);
    QString error;
    const QString video = host.path(QStringLiteral("empty.mkv"));
    if (!CFaceClip::videoUnavailable().isEmpty())
        QSKIP(qPrintable(CFaceClip::videoUnavailable()));
    QVERIFY2(clip.writeVideo(video, error), qPrintable(error));
    CTerminalProcess faceterm(host.environment(), QStringLiteral(FACETERM_PATH), {});
    QVERIFY2(faceterm.start({QStringLiteral("--video"), video, QStringLiteral("--station"), QStringLiteral("s1"),
                             QStringLiteral("--interval"), QStringLiteral("20")}),
             qPrintable(faceterm.errorString()));

    // A connection of the test's own to the database file that faceterm works on, to see the rows
    // as another process would.
    CSqlRows store(QStringLiteral("QSQLITE"), QStringLiteral("requests"));
    store.database().setDatabaseName(host.path(QStringLiteral("data/perm_mng.db")));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Addressed to s1, the station faceterm was started for, and valid for 600 seconds, so it
    // cannot expire during the test.
    store.run(QStringLiteral("INSERT INTO identify_requests (station, requester, state, created_at, expires_at)"
                             " VALUES ('s1', 'test', 'queued', ?, ?)"),
              {now, now + 600}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The table holds a single request. Without a row the result is an empty string, which equals
    // none of the states compared with.
    const auto state = [&] {
        const QVector<QVariantList> rows = store.run(QStringLiteral("SELECT state FROM identify_requests"), {}, &error);
        return rows.isEmpty() ? QString() : rows.first().first().toString();
    };
    // Asks again and again until faceterm has taken the request. Stopping sooner would find it
    // still queued and prove nothing about handing back.
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("claimed"), 30000);

    // SIGTERM while the frames are looked at: the capture ends, the request
    // goes back to the queue for another terminal, and faceterm ends with 0.
    QVERIFY(faceterm.stop());
    // The store is new, so the one request in it has number 1.
    QVERIFY2(faceterm.output().contains("request 1: handed back unanswered"), faceterm.output().constData());
    QCOMPARE(state(), QStringLiteral("queued"));
}

// QImage and QPainter work on pictures in memory without a GUI application, so the test itself
// needs no display.
QTEST_GUILESS_MAIN(TestFacetermHost)
#include "tst_faceterm_host.moc"
