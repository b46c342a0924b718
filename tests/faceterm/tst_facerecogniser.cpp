// The camera terminal's recognition in this process: clips made from dlib's
// example photos, read by the real frame source and face engine, matched
// against templates enrolled in a real SQLite store.
#include "CEyeCloser.h"
#include "CEyeLandmarks.h"
#include "CFaceClip.h"
#include "CFacePhotos.h"
#include "CFaceRecogniser.h"
#include "CFaceTemplates.h"
#include "CFrameSource.h"
#include "CPhotoAttack.h"
#include "CPermStore.h"
#include "CPgTestServer.h"
#include "CServiceHome.h"
#include "CSnapshots.h"

#include "face_engine/CFaceEngine.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>

using tqm_face::CFaceEngine;
using tqm_service::CFaceTemplates;
using tqm_service::CPermStore;
using tqm_service::SFaceTemplate;
using tqm_service::SIdentifyAnswer;
using tqm_service::SPermUser;

namespace {

// Ceiling for the waits on the event loop in recognise() and stopsCapture(). A run that ends with
// no answer by then only logs a warning, and outcome() fails afterwards on an answer count of 0
// instead of hanging.
const int kTimeoutMs = 60000;
// The service's cap on a picture.
const int kPictureCap = 4 * 1024 * 1024;

// What the camera sees; clip() turns a kind into frames. Kinds that show alice use m_alice, a
// photo kept out of her enrolment, so a match compares different pictures of one person.
enum class Clip { Enrolled, DarkThenEnrolled, Impostor, NoFace, TwoFaces, TwoThenOne, Still, Blink, EarlyBlink, Long, Squashed, Tilted };

// How a clip reaches faceterm; GreyImages as an infrared camera gives it,
// one channel of grey.
enum class Medium { Images, Video, GreyImages };

} // namespace

// Skips a test function that replays an FFV1 video where this build's
// OpenCV can neither write nor read one.
#define SKIP_WITHOUT_VIDEO()                                                                                           \
    do {                                                                                                               \
        const QString why = CFaceClip::videoUnavailable();                                                             \
        if (!why.isEmpty())                                                                                            \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

// Lets the enums travel through QTest::addColumn and QFETCH, which carry values as QVariant. The
// macro has to stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Clip)
Q_DECLARE_METATYPE(Medium)

class TestFaceRecogniser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared, on one shared store. A test that bars,
    // disables or adds a user therefore has to undo it before its first check of the result, since
    // a failed check leaves the function at once.
    void initTestCase();
    void outcome_data();
    void outcome();
    void stationUsersOnly();
    void blink_data();
    void blink();
    void prompted_data();
    void prompted();
    void stopsCapture_data();
    void stopsCapture();
    void snapshotsOfRefusalsOnly();
    void snapshotLimitUnderConcurrency();
    void ambiguousIsNobody_data();
    void ambiguousIsNobody();

private:
    // What one run through recognise() gave, copied out so it outlives the recogniser.
    struct SRun
    {
        // Counted rather than flagged, so that outcome() can tell one answer from two.
        int answers = 0;
        SIdentifyAnswer answer;
        CFaceRecogniser::SReport report;
        // In the order the signals came; prompted() looks for the first request to blink and for
        // the closing view.
        QVector<CFaceRecogniser::SView> views;
    };

    // The blinking kinds need m_engine and m_eyes, so this works only after initTestCase().
    CFaceClip clip(Clip kind);
    // Returns what a CFrameSource is opened with, or an empty string when writing failed.
    QString write(const CFaceClip &clip, Medium medium);
    // With snapshots null nothing is kept. The prompting flag stands for a terminal with a screen,
    // which asks the user to blink and reports its views.
    SRun recognise(CFrameSource &source, const CFaceTermSettings &settings, bool blink = false,
                   CSnapshots *snapshots = nullptr, bool prompting = false);
    CFaceTermSettings settings() const;
    bool enrol(const QString &login, const QStringList &photos, QString *why);

    // The order of these members is also their lifetime: they are destroyed from last to first, so
    // the store goes before the home its profile lives in, and the home before the server object
    // it was built with.
    CPgTestServer m_pg;
    std::unique_ptr<CServiceHome> m_home;
    QString m_profile;
    std::unique_ptr<CPermStore> m_store;
    std::unique_ptr<CFaceEngine> m_engine;
    std::unique_ptr<CEyeLandmarks> m_eyes;
    QTemporaryDir m_clips;
    // Numbers the clips, so that two tests, or two rows of one test, do not write over each
    // other's files.
    int m_clipCount = 0;
    cv::Mat m_alice;    // a photo of the enrolled John not among his enrolment photos
    cv::Mat m_impostor; // a John nobody enrolled
};

// Builds the state shared by the tests: one store, one engine, two enrolled users and one
// stranger. A failed check here makes Qt Test skip the test functions, so they may rely on the
// members being set.
void TestFaceRecogniser::initTestCase()
{
    m_home.reset(new CServiceHome(m_pg));
    QVERIFY(m_home->isValid() && m_clips.isValid());
    m_profile = m_home->addProfile(QStringLiteral("sqlite"));
    QVERIFY(!m_profile.isEmpty());
    m_store.reset(new CPermStore(m_profile, QStringLiteral("recogniser")));
    // The users made by enrol() are put into this group 1, whose one right is to log in. It has to
    // exist before the first of them is added.
    QVERIFY(m_store->open() && m_store->addGroup(1, QStringLiteral("ops"), {QStringLiteral("login")}));

    tqm_face::CFaceSettings face;
    face.modelsDir = BI_FACE_MODELS;
    std::string error;
    m_engine = CFaceEngine::create(face, error);
    QVERIFY2(m_engine, error.c_str());
    QString eyesError;
    m_eyes = CEyeLandmarks::load(QLatin1String(CEyeLandmarks::kDebianModel), eyesError);
    QVERIFY2(m_eyes, qPrintable(eyesError));

    // A missing photo set fails here rather than skipping.
    const QStringList salley = CFacePhotos::of(QStringLiteral("John_Salley"));
    const QStringList simm = CFacePhotos::of(QStringLiteral("John_Simm"));
    const QStringList savage = CFacePhotos::of(QStringLiteral("John_Savage"));
    // Five photos are the least that will do: index 0 is shown to the camera and mid(1, 4) takes
    // indexes 1 to 4 for enrolment. The stranger needs one photo only. The message on failure is
    // the folder searched.
    QVERIFY2(salley.size() >= 5 && simm.size() >= 5 && !savage.isEmpty(), BI_DLIB_EXAMPLES);
    QString why;
    QVERIFY2(enrol(QStringLiteral("alice"), salley.mid(1, 4), &why), qPrintable(why));
    // A second enrolled user gives the matcher somebody else to choose, so naming alice is a real
    // choice between people.
    QVERIFY2(enrol(QStringLiteral("bob"), simm.mid(1, 4), &why), qPrintable(why));
    // Index 0, which mid(1, 4) left out above. Showing an enrolment photo instead would compare a
    // picture with itself and prove little.
    m_alice = CFacePhotos::read(salley.first());
    m_impostor = CFacePhotos::read(savage.first());
    QVERIFY(!m_alice.empty() && !m_impostor.empty());
}

// Adds a user and stores one template per photo. The templates are gathered first and written in a
// single call, so a refused photo leaves the user without templates rather than with some of them.
bool TestFaceRecogniser::enrol(const QString &login, const QStringList &photos, QString *why)
{
    if (!CServiceHome::addUser(*m_store, login, QString(), std::string(), {1})) {
        *why = QStringLiteral("no user %1").arg(login);
        return false;
    }
    bool found = false;
    SPermUser user;
    if (!m_store->userByLogin(login, found, user) || !found)
        return false;
    QVector<SFaceTemplate> templates;
    for (const QString &photo : photos) {
        tqm_face::SFace face;
        // Anything but None means the photo gave no usable descriptor. The enrolment stops there,
        // because a test that counts on four templates should not go on with three.
        if (m_engine->describeOne(tqm_face::CFaceImage::fromFile(photo.toStdString()), face)
            != CFaceEngine::Refusal::None) {
            *why = QStringLiteral("photo %1 refused").arg(photo);
            return false;
        }
        SFaceTemplate t;
        // Descriptors are only comparable within the model that made them, so the tag is stored
        // beside the numbers.
        t.model = QString::fromStdString(m_engine->modelTag());
        const std::vector<float> values = face.descriptor.toVector();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.source = photo;
        templates << t;
    }
    bool limit = false;
    // The 10 is the cap on templates for a user, well above the four enrolled here, so the cap
    // plays no part in these tests.
    return CFaceTemplates(*m_store).enrol(user.id, login, templates, 10, QDateTime::currentSecsSinceEpoch(), limit);
}

// The base every test starts from; those that need snapshots, other votes or the blink check
// change their own copy.
CFaceTermSettings TestFaceRecogniser::settings() const
{
    CFaceTermSettings s;
    // The clip's end decides, not the time: a slow build reads the same
    // frames as a fast one.
    s.attemptMs = 60000;
    // Comes back in the answer, where outcome() compares it.
    s.deviceTag = QStringLiteral("cam-test");
    return s;
}

// Builds the frames for a kind. Most cases fill c and break; the early blink and the two photo
// attacks return a finished clip of their own.
CFaceClip TestFaceRecogniser::clip(Clip kind)
{
    CFaceClip c;
    switch (kind) {
    case Clip::Enrolled:
        c.addFace(m_alice, 20);
        break;
    case Clip::DarkThenEnrolled:
        // outcome() expects exactly this number in counts.dark, so the two have to change
        // together.
        c.addDark(8);
        c.addFace(m_alice, 20);
        break;
    case Clip::Impostor:
        c.addFace(m_impostor, 20);
        break;
    case Clip::NoFace:
        c.addEmpty(20);
        break;
    case Clip::TwoFaces:
        c.addTwoFaces(m_alice, m_impostor, 20);
        break;
    case Clip::TwoThenOne:
        // These ten frames are the 10 that outcome() expects as crowded and takes away from the
        // frames read.
        c.addTwoFaces(m_alice, m_impostor, 10);
        c.addFace(m_alice, 20);
        break;
    case Clip::Still:
        c.addFace(m_alice, 30);
        break;
    // Frames 1 to 8 show open eyes, 9 to 11 shut eyes and 12 to 31 open eyes again. blink() and
    // prompted_data() rely on these positions.
    case Clip::Blink: {
        c.addFace(m_alice, 8);
        const CEyeCloser closer(m_engine->detector(), *m_eyes);
        // The clip's present size is the index of the next frame, so the face is made for
        // positions 8, 9 and 10 and its small shifts carry on from the eight frames before.
        for (int i = 0; i < 3; ++i)
            c.add(closer.closed(CFaceClip::faceFrame(m_alice, int(c.frames().size()))));
        c.addFace(m_alice, 20);
        break;
    }
    case Clip::EarlyBlink: {
        // Shut on the fifth to seventh frames, then open for long.
        const CEyeCloser closer(m_engine->detector(), *m_eyes);
        // Four open frames come first, then one for each of the three values, so the blink is over
        // by the seventh frame. That is before the prompt in the rows of prompted_data() that ask
        // for 8 votes.
        return closer.blink(m_alice, 4, {0.7, 1.0, 0.6}, 26);
    }
    case Clip::Long:
        // With no face in view nothing can be accepted, so an attempt on this clip goes on until
        // the clip ends or somebody stops it.
        c.addEmpty(300);
        break;
    case Clip::Squashed:
        return CPhotoAttack::make(CPhotoAttack::Kind::Squashed, m_alice, 0.75);
    case Clip::Tilted:
        return CPhotoAttack::make(CPhotoAttack::Kind::Tilted, m_alice, 0.7);
    }
    return c;
}

// Puts the frames on disk in the form a CFrameSource of the matching kind reads: a video file, or
// a sequence of pictures named by a pattern.
QString TestFaceRecogniser::write(const CFaceClip &clip, Medium medium)
{
    const QString base = m_clips.filePath(QStringLiteral("clip%1").arg(++m_clipCount));
    QString error;
    // This name serves the video only; writeImages() puts the pattern of its picture files in its
    // place.
    QString path = base + QStringLiteral(".mkv");
    if (medium == Medium::GreyImages) {
        CFaceClip grey;
        // Converted before writing, so the files hold one channel and the reader has to cope with
        // that, as it would with three equal channels only by chance.
        for (const cv::Mat &frame : clip.frames()) {
            cv::Mat one;
            cv::cvtColor(frame, one, cv::COLOR_BGR2GRAY);
            grey.add(one);
        }
        return grey.writeImages(base, path, error) ? path : QString();
    }
    // Grey pictures have returned above, so what is not a video here is the colour sequence.
    const bool ok = medium == Medium::Video ? clip.writeVideo(path, error) : clip.writeImages(base, path, error);
    return ok ? path : QString();
}

// Runs a single request to its answer and gathers what the recogniser reported on the way. The
// source belongs to the caller, who may pass the same one again for another run.
TestFaceRecogniser::SRun TestFaceRecogniser::recognise(CFrameSource &source, const CFaceTermSettings &settings,
                                                       bool blink, CSnapshots *snapshots, bool prompting)
{
    QString err;
    QTextStream errors(&err);
    // Stands in when the caller keeps no snapshots: no folder and a limit of 0. Like the error
    // stream it is declared before the recogniser that is handed it, and so is destroyed after it.
    CSnapshots none(QString(), 0);
    CFaceRecogniser recogniser(*m_store, QLatin1String(CServiceHome::kStation), settings, source, *m_engine,
                               blink, snapshots ? *snapshots : none, errors);
    SRun run;
    // Set, and the signals connected, before begin(), so that neither the first view nor a quick
    // answer can be missed.
    recogniser.setPrompting(prompting);
    connect(&recogniser, &CFaceRecogniser::viewChanged, this,
            [&](const CFaceRecogniser::SView &view) { run.views << view; });
    connect(&recogniser, &CIdentifyAnswerer::answered, this, [&](const SIdentifyAnswer &a) {
        ++run.answers;
        run.answer = a;
    });
    // The request stays valid for 600 seconds, ten times the 60 that the wait below allows, so its
    // expiry cannot be what ends a run.
    recogniser.begin(1, QDateTime::currentSecsSinceEpoch() + 600);
    // The wait keeps the event loop turning, which timers and queued signals of the recogniser
    // depend on; a plain sleep would block them.
    if (!QTest::qWaitFor([&] { return run.answers > 0; }, kTimeoutMs))
        qWarning("no answer in time");
    run.report = recogniser.lastReport();
    return run;
}

// Code 0 goes with a user name and no text, code 1 with a text and no name. A null QString equals
// an empty one in Qt, so one constant serves for both blanks.
void TestFaceRecogniser::outcome_data()
{
    QTest::addColumn<Clip>("clip");
    QTest::addColumn<Medium>("medium");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("text");

    const QString none;
    QTest::newRow("enrolled, PNG sequence") << Clip::Enrolled << Medium::Images << 0 << "alice" << none;
    QTest::newRow("enrolled, FFV1") << Clip::Enrolled << Medium::Video << 0 << "alice" << none;
    QTest::newRow("dark frames, then the face") << Clip::DarkThenEnrolled << Medium::Video << 0 << "alice" << none;
    QTest::newRow("impostor") << Clip::Impostor << Medium::Images << 1 << none
                              << QString::fromUtf8(CFaceAttempt::kNoMatch);
    QTest::newRow("no face") << Clip::NoFace << Medium::Images << 1 << none
                             << QString::fromUtf8(CFaceAttempt::kNoFace);
    QTest::newRow("two faces all along") << Clip::TwoFaces << Medium::Images << 1 << none
                                         << QString::fromUtf8(CFaceAttempt::kSeveralFaces);
    QTest::newRow("two faces, then one leaves") << Clip::TwoThenOne << Medium::Video << 0 << "alice" << none;
    QTest::newRow("enrolled, greyscale (infrared)") << Clip::Enrolled << Medium::GreyImages << 0 << "alice" << none;
}

// Plays a clip without the blink check and compares the answer, then the frame counts that explain
// how it was reached.
void TestFaceRecogniser::outcome()
{
    QFETCH(Clip, clip);
    QFETCH(Medium, medium);
    QFETCH(int, code);
    QFETCH(QString, user);
    QFETCH(QString, text);
    // QSKIP returns from the function it is written in, so the check has to stand in the test
    // itself, and before write() would try to make the video.
    if (medium == Medium::Video)
        SKIP_WITHOUT_VIDEO();

    // The fetched value hides the method of the same name, hence this->.
    const CFaceClip frames = this->clip(clip);
    const QString path = write(frames, medium);
    QVERIFY(!path.isEmpty());
    CFrameSource source(medium == Medium::Video ? CFrameSource::Kind::Video : CFrameSource::Kind::Images, path);
    const SRun run = recognise(source, settings());
    QCOMPARE(run.answers, 1);
    QCOMPARE(run.answer.code, code);
    QCOMPARE(run.answer.userName, user);
    QCOMPARE(run.answer.errorText, text);
    const CFaceAttempt::SCounts &counts = run.report.counts;
    if (clip == Clip::DarkThenEnrolled)
        QCOMPARE(counts.dark, 8);
    // Accepted on frame 13, for example, the attempt has 10 crowded frames and 13 - 10 = 3 counted
    // ones, just enough for the three votes.
    if (clip == Clip::TwoThenOne) {
        // Every two-face frame was read, and none counted.
        QCOMPARE(counts.crowded, 10);
        QCOMPARE(counts.counted, counts.frames - 10);
    }
    if (code != 0) {
        // A refusal looked at the whole clip.
        QCOMPARE(counts.frames, int(frames.frames().size()));
        // A refusal carries no picture of the person to the service.
        QVERIFY(run.answer.image.isEmpty());
        return;
    }
    QCOMPARE(run.answer.deviceTag, QStringLiteral("cam-test"));
    // The picture: the aligned face, a JPEG well under the service's cap.
    QVERIFY(run.answer.image.startsWith("\xff\xd8"));
    // A hundredth of 4 MiB is 41943 bytes.
    QVERIFY(run.answer.image.size() < kPictureCap / 100);
    const std::vector<unsigned char> bytes(run.answer.image.begin(), run.answer.image.end());
    // Bytes that cannot be decoded give an empty matrix with 0 columns and rows, so the size
    // checks below catch a broken picture too.
    const cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
    QCOMPARE(picture.cols, tqm_face::SFaceChip::kSize);
    QCOMPARE(picture.rows, tqm_face::SFaceChip::kSize);
    // Accepted on the third frame that named the user, not before.
    QCOMPARE(counts.matched, CFaceTermSettings::kDefaultVotes);
}

// One clip is played three times while only alice's rights in the store change. The last run, with
// her rights restored, shows that the two refusals came from the store and not from the pictures.
void TestFaceRecogniser::stationUsersOnly()
{
    SKIP_WITHOUT_VIDEO();
    bool found = false;
    SPermUser alice;
    QVERIFY(m_store->userByLogin(QStringLiteral("alice"), found, alice) && found);
    // False with a list limits her to the stations named, and the one named is not the station
    // recognise() uses. True with an empty list, further down, lifts the limit.
    QVERIFY(m_store->setStations(alice.id, false, {QStringLiteral("another-station")}));
    const QString path = write(clip(Clip::Enrolled), Medium::Video);
    CFrameSource source(CFrameSource::Kind::Video, path);
    const SRun elsewhere = recognise(source, settings());
    // Undone before the comparisons: a failing one returns from the function and would leave alice
    // barred in the tests that follow.
    QVERIFY(m_store->setStations(alice.id, true, {}));
    QCOMPARE(elsewhere.answer.code, 1);
    QCOMPARE(elsewhere.answer.errorText, QString::fromUtf8(CFaceAttempt::kNoMatch));

    // The station limit is gone by now, so being disabled is the only thing that can keep her out.
    QVERIFY(m_store->setDisabled(alice.id, true));
    const SRun disabled = recognise(source, settings());
    QVERIFY(m_store->setDisabled(alice.id, false));
    QCOMPARE(disabled.answer.code, 1);

    const SRun here = recognise(source, settings());
    QCOMPARE(here.answer.code, 0);
    QCOMPARE(here.answer.userName, QStringLiteral("alice"));
}

// The face is alice's in every row, so a refusal can only be due to the missing blink. Two rows
// move a flat photo in ways that change the shape of the eyes without closing them.
void TestFaceRecogniser::blink_data()
{
    QTest::addColumn<Clip>("clip");
    QTest::addColumn<Medium>("medium");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString noBlink = QString::fromUtf8(CFaceAttempt::kNoBlink);
    QTest::newRow("still photo, small shifts") << Clip::Still << Medium::Images << 1 << noBlink;
    QTest::newRow("eyes closed for three frames") << Clip::Blink << Medium::Images << 0 << QString();
    // Taken for a blink while the eyes' ratio was read alone.
    QTest::newRow("photo squashed to 0.75 and back") << Clip::Squashed << Medium::Images << 1 << noBlink;
    QTest::newRow("photo tilted back to 0.7 and back") << Clip::Tilted << Medium::Images << 1 << noBlink;
    QTest::newRow("greyscale (infrared): a blink") << Clip::Blink << Medium::GreyImages << 0 << QString();
    QTest::newRow("greyscale (infrared): tilted photo") << Clip::Tilted << Medium::GreyImages << 1 << noBlink;
}

// The picture sequences need no video support, so this test runs in every build.
void TestFaceRecogniser::blink()
{
    QFETCH(Clip, clip);
    QFETCH(Medium, medium);
    QFETCH(int, code);
    QFETCH(QString, text);
    const CFaceClip frames = this->clip(clip);
    // A frame that could not be made would otherwise pass unnoticed in the rows that expect a
    // refusal.
    for (const cv::Mat &frame : frames.frames())
        QVERIFY(!frame.empty());
    const QString path = write(frames, medium);
    CFrameSource source(CFrameSource::Kind::Images, path);
    CFaceTermSettings s = settings();
    // The check is chosen in the settings and also passed as the flag to recognise().
    s.liveness = CFaceTermSettings::Liveness::Blink;
    const SRun run = recognise(source, s, true);
    QCOMPARE(run.answer.code, code);
    QCOMPARE(run.answer.errorText, text);
    if (code == 0) {
        QCOMPARE(run.answer.userName, QStringLiteral("alice"));
        // Not before the eyes opened again after the blink.
        QVERIFY(run.report.counts.frames > 8 + 3);
    }
}

// The number of votes decides when the prompt comes, and the clip when the blink comes; the rows
// put the two in either order.
void TestFaceRecogniser::prompted_data()
{
    QTest::addColumn<Clip>("clip");
    QTest::addColumn<int>("votes");
    QTest::addColumn<bool>("prompting");
    QTest::addColumn<int>("code");

    // Asked on the third frame naming alice, blinking on the ninth.
    QTest::newRow("blink after the prompt") << Clip::Blink << 3 << true << 0;
    // Asked on the eighth, after the blink: it answers nothing.
    QTest::newRow("blink before the prompt") << Clip::EarlyBlink << 8 << true << 1;
    // Without a screen nobody is asked, and the same blink counts.
    QTest::newRow("the same blink without a screen") << Clip::EarlyBlink << 8 << false << 0;
}

void TestFaceRecogniser::prompted()
{
    QFETCH(Clip, clip);
    QFETCH(int, votes);
    QFETCH(bool, prompting);
    QFETCH(int, code);
    const CFaceClip frames = this->clip(clip);
    const QString path = write(frames, Medium::Images);
    CFrameSource source(CFrameSource::Kind::Images, path);
    CFaceTermSettings s = settings();
    s.votes = votes;
    // With window and votes equal, the prompt comes on the very frame the row is built around: the
    // third with 3, the eighth with 8.
    s.window = votes;
    const SRun run = recognise(source, s, true, nullptr, prompting);
    QCOMPARE(run.answer.code, code);
    QCoreApplication::processEvents();
    if (!prompting) {
        // Without a screen there is nobody to show anything to, so no view is reported at all.
        QVERIFY(run.views.isEmpty());
        return;
    }
    // The screen's story: the user asked to blink, then the answer.
    QVERIFY(!run.views.isEmpty());
    // Index of the first view that asks for a blink; -1 means none did. The loop ends at the first
    // hit.
    int asked = -1;
    for (int i = 0; i < run.views.size() && asked < 0; ++i)
        if (run.views[i].state == CFaceRecogniser::State::BlinkNow)
            asked = i;
    QVERIFY(asked >= 0);
    // The prompt is drawn over the live picture, so this view has to bring both the picture and
    // the place of the face in it.
    QVERIFY(!run.views[asked].picture.isNull() && !run.views[asked].face.isEmpty());
    const CFaceRecogniser::SView &last = run.views.last();
    if (code == 0) {
        QCOMPARE(last.state, CFaceRecogniser::State::Recognised);
        QCOMPARE(last.name, QStringLiteral("alice"));
    } else {
        QCOMPARE(last.state, CFaceRecogniser::State::NotRecognised);
        QCOMPARE(run.answer.errorText, QString::fromUtf8(CFaceAttempt::kNoBlink));
    }
}

// The two ways a request can end from outside: the host takes it back, or its time runs out.
void TestFaceRecogniser::stopsCapture_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancel") << true;
    QTest::newRow("the request's own timeout") << false;
}

// Sets up its own recogniser, because recognise() waits for an answer and here none may come.
void TestFaceRecogniser::stopsCapture()
{
    SKIP_WITHOUT_VIDEO();
    QFETCH(bool, cancel);
    const CFaceClip frames = clip(Clip::Long);
    const QString path = write(frames, Medium::Video);
    CFrameSource source(CFrameSource::Kind::Video, path);
    QString err;
    QTextStream errors(&err);
    CSnapshots none(QString(), 0);
    CFaceRecogniser recogniser(*m_store, QLatin1String(CServiceHome::kStation), settings(), source, *m_engine,
                               false, none, errors);
    int answers = 0;
    connect(&recogniser, &CIdentifyAnswerer::answered, this, [&] { ++answers; });
    // The attempt would take a minute and the clip several seconds.
    recogniser.begin(1, QDateTime::currentSecsSinceEpoch() + (cancel ? 600 : 1));
    if (cancel) {
        // Time for the capture to get going, so that abort() stops a running attempt and not one
        // that has yet to start.
        QTest::qWait(300);
        recogniser.abort();
    } else {
        // A default time point means no decision yet. The wait looks at the report because an
        // expired request sends no answer to wait for.
        QVERIFY(QTest::qWaitFor(
            [&] { return recogniser.lastReport().decided != CFaceRecogniser::Clock::time_point(); }, kTimeoutMs));
    }
    const CFaceRecogniser::SReport report = recogniser.lastReport();
    // In the cancel row nothing has run since abort(), so abort() itself has to complete the
    // report before it returns.
    QVERIFY(report.decided != CFaceRecogniser::Clock::time_point());
    // The clip has 300 frames, so fewer than 150 may have been read: the capture was cut short and
    // did not simply reach the end.
    QVERIFY2(report.counts.frames < int(frames.frames().size()) / 2, qPrintable(QString::number(report.counts.frames)));
    // The recogniser was lent the source, yet it has to close it, or a real camera would stay busy
    // between requests.
    QVERIFY(!source.isOpen());
    // Nothing answers a request that ended.
    QCoreApplication::processEvents();
    QCOMPARE(answers, 0);
}

// Three refusals against a limit of 2 show the pruning; an accepted run afterwards has to leave
// the folder as it was.
void TestFaceRecogniser::snapshotsOfRefusalsOnly()
{
    SKIP_WITHOUT_VIDEO();
    const QString folder = m_clips.filePath(QStringLiteral("snapshots"));
    CSnapshots snapshots(folder, 2);
    CFaceTermSettings s = settings();
    s.snapshots = 2;
    const QString impostor = write(clip(Clip::Impostor), Medium::Video);
    CFrameSource refused(CFrameSource::Kind::Video, impostor);
    // The same source is replayed, so it has to start over from the first frame in each run.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(recognise(refused, s, false, &snapshots).answer.code, 1);
    const QStringList kept = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 2);
    for (const QString &name : kept)
        QVERIFY2(name.startsWith(QLatin1String("refused-")) && name.endsWith(QLatin1String(".jpg")),
                 qPrintable(name));

    const QString enrolled = write(clip(Clip::Enrolled), Medium::Video);
    CFrameSource accepted(CFrameSource::Kind::Video, enrolled);
    QCOMPARE(recognise(accepted, s, false, &snapshots).answer.code, 0);
    // Both lists are sorted by name, so being equal means that no file was added, removed or
    // replaced by another name.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), kept);
}

// Six writers of ten pictures each make 60 saves against a limit of 3. No save may fail because
// another writer removed or wrote a file at the same moment.
void TestFaceRecogniser::snapshotLimitUnderConcurrency()
{
    // Terminals sharing a product home write and prune the same folder.
    const QString folder = m_clips.filePath(QStringLiteral("shared-snapshots"));
    const int limit = 3;
    const cv::Mat frame = CFaceClip::faceFrame(m_impostor, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
        // Every thread has its own CSnapshots, as separate terminals would, so they meet only in
        // the folder. The writer's number is captured by value, because the loop goes on changing
        // it.
        writers.emplace_back([&, w] {
            CSnapshots snapshots(folder, limit);
            for (int i = 0; i < 10; ++i) {
                QString error;
                // Numbers from 0 to 9 for the first writer, 100 to 109 for the second and so on,
                // so no two saves share one.
                if (!snapshots.save(w * 100 + i, frame, error))
                    ++failures;
            }
        });
    }
    // The folder may be counted only when the last writer is done, and a std::thread destroyed
    // without a join would end the program.
    for (std::thread &t : writers)
        t.join();
    QCOMPARE(failures.load(), 0);
    const int kept = QDir(folder).entryList(QDir::Files).size();
    // A range and not exactly 3: writers pruning at the same time may between them remove more
    // than one alone would, but at least one picture has to remain.
    QVERIFY2(kept >= 1 && kept <= limit, qPrintable(QString::number(kept)));
}

void TestFaceRecogniser::ambiguousIsNobody_data()
{
    QTest::addColumn<bool>("aliceHere");
    QTest::newRow("both may log in here") << true;
    // The face is alice's, enrolled for carol too: with alice not allowed
    // here it must still be nobody, never carol.
    QTest::newRow("only carol may log in here") << false;
}

// Alice's photos enrolled for carol as well: every frame is as near to both,
// so the answer is code 1 and no frame counts as matched.
void TestFaceRecogniser::ambiguousIsNobody()
{
    SKIP_WITHOUT_VIDEO();
    QFETCH(bool, aliceHere);
    QString why;
    // The same four photos alice was enrolled with, at indexes 1 to 4. Carol is added anew for
    // each row, which is why she is removed at the end of it.
    QVERIFY2(enrol(QStringLiteral("carol"), CFacePhotos::of(QStringLiteral("John_Salley")).mid(1, 4), &why),
             qPrintable(why));
    bool found = false;
    SPermUser alice;
    SPermUser carol;
    QVERIFY(m_store->userByLogin(QStringLiteral("alice"), found, alice) && found);
    QVERIFY(m_store->userByLogin(QStringLiteral("carol"), found, carol) && found);
    if (!aliceHere)
        QVERIFY(m_store->setStations(alice.id, false, {QStringLiteral("another-station")}));
    const QString path = write(clip(Clip::Enrolled), Medium::Video);
    CFrameSource source(CFrameSource::Kind::Video, path);
    const SRun run = recognise(source, settings());
    // Put back before the comparisons, so a failure leaves neither carol nor the station limit
    // behind.
    QVERIFY(m_store->setStations(alice.id, true, {}) && m_store->removeUser(carol.id));
    QCOMPARE(run.answer.code, 1);
    QCOMPARE(run.answer.userName, QString());
    QCOMPARE(run.answer.errorText, QString::fromUtf8(CFaceAttempt::kNoMatch));
    // Frames with a usable face were looked at, so the refusal comes from the tie and not from a
    // clip nobody could be seen in.
    QVERIFY(run.report.counts.counted > 0);
    QCOMPARE(run.report.counts.matched, 0);
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFaceRecogniser)
#include "tst_facerecogniser.moc"
