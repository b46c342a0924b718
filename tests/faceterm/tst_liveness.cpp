// The blink check against photos held up to the camera and against blinks:
// clips made from dlib's example photos, read frame by frame by the real
// detector and 5-point landmarks, the eyes measured and the blink watched as
// faceterm does. An attack clip passes when a blink is seen on any of its
// frames; a blink clip when one is seen at all.
#include "CBlinkDetector.h"
#include "CEyeCloser.h"
#include "CEyeLandmarks.h"
#include "CEyeMeasure.h"
#include "CFacePhotos.h"
#include "CPhotoAttack.h"

#include "face_engine/CFaceEngine.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using tqm_face::CFaceEngine;
using tqm_face::CFaceImage;
using Kind = CPhotoAttack::Kind;

namespace {

// One frame of each person's first photo and one more, six in all.
QStringList photos()
{
    QStringList files;
    for (const char *person : {"John_Salley", "John_Savage", "John_Schneider", "John_Shimkus", "John_Simm"}) {
        const QStringList of = CFacePhotos::of(QLatin1String(person));
        if (!of.isEmpty())
            files << of.first();
        if (files.size() == 1 && of.size() > 5)
            files << of.at(5);
    }
    return files;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestLiveness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attack_data();
    void attack();
    void blink_data();
    void blink();
    void cleanupTestCase();

private:
    // Whether a blink is seen in clip, and how many frames it took.
    bool blinks(const CFaceClip &clip, int *frames = nullptr);

    std::unique_ptr<CFaceEngine> m_engine;
    // The tests' own tool for closing eyes, not the check's measure.
    std::unique_ptr<CEyeLandmarks> m_eyes68;
    std::vector<cv::Mat> m_photos;
    int m_attacks = 0;
    int m_attacksPassed = 0;
    int m_blinks = 0;
    int m_blinksRefused = 0;
    // The frame each seen blink was seen on.
    std::vector<int> m_seenOn;
};

void TestLiveness::initTestCase()
{
    tqm_face::CFaceSettings face;
    face.modelsDir = BI_FACE_MODELS;
    std::string error;
    m_engine = CFaceEngine::create(face, error);
    QVERIFY2(m_engine, error.c_str());
    QString eyesError;
    m_eyes68 = CEyeLandmarks::load(QLatin1String(CEyeLandmarks::kDebianModel), eyesError);
    QVERIFY2(m_eyes68, qPrintable(eyesError));
    // A missing photo set fails here rather than skipping.
    for (const QString &file : photos())
        m_photos.push_back(CFacePhotos::read(file));
    QVERIFY2(m_photos.size() == 6, BI_DLIB_EXAMPLES);
}

bool TestLiveness::blinks(const CFaceClip &clip, int *frames)
{
    CBlinkDetector detector;
    int read = 0;
    for (const cv::Mat &frame : clip.frames()) {
        ++read;
        const CFaceImage image =
            CFaceImage::fromPixels(frame.data, frame.cols, frame.rows, int(frame.step[0]), CFaceImage::Channels::Bgr);
        const std::vector<tqm_face::SFaceBox> boxes = m_engine->detector().detect(image);
        if (boxes.size() != 1) {
            detector.reset();
            continue;
        }
        detector.add(CEyeMeasure::sample(image, m_engine->aligner().landmarks(image, boxes.front())));
        if (detector.blinked()) {
            if (frames)
                *frames = read;
            return true;
        }
    }
    return false;
}

void TestLiveness::attack_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<double>("depth");

    QTest::newRow("still") << Kind::Still << 1.0;
    QTest::newRow("shaken") << Kind::Shaken << 1.0;
    QTest::newRow("shaken hard") << Kind::Shaken << 1.6;
    for (const double height : {0.9, 0.75, 0.6}) {
        QTest::addRow("squashed to %.2f", height) << Kind::Squashed << height;
        QTest::addRow("tilted back in perspective to %.2f", height) << Kind::Tilted << height;
    }
    QTest::newRow("turned aside in perspective") << Kind::TiltedSide << 1.0;
    QTest::newRow("bent") << Kind::Bent << 1.0;
    QTest::newRow("bent a little") << Kind::Bent << 0.5;
    QTest::newRow("brought closer") << Kind::Closer << 1.0;
    QTest::newRow("rotated in plane") << Kind::Rotated << 1.0;
    QTest::newRow("glare over the eyes") << Kind::Glare << 1.0;
    QTest::newRow("faint glare over the eyes") << Kind::Glare << 0.5;
}

void TestLiveness::attack()
{
    QFETCH(Kind, kind);
    QFETCH(double, depth);
    QStringList passed;
    for (size_t i = 0; i < m_photos.size(); ++i) {
        ++m_attacks;
        if (blinks(CPhotoAttack::make(kind, m_photos[i], depth))) {
            ++m_attacksPassed;
            passed << QString::number(i);
        }
    }
    QVERIFY2(passed.isEmpty(), qPrintable(QStringLiteral("taken for a blink: photos ") + passed.join(QLatin1Char(' '))));
}

void TestLiveness::blink_data()
{
    QTest::addColumn<QVector<double>>("depths");

    // Closing and reopening over 3 to 6 frames at 15 frames a second, shut
    // or nearly.
    const QVector<double> fast{0.7, 1.0, 0.5};
    const QVector<double> ordinary{0.5, 1.0, 1.0, 0.4};
    const QVector<double> slow{0.3, 0.6, 1.0, 1.0, 0.6, 0.3};
    const QVector<double> shallow{0.5, 0.85, 0.85, 0.4};
    const QVector<double> half{0.6, 0.8, 0.6};
    QTest::newRow("fast, 3 frames") << fast;
    QTest::newRow("ordinary, 4 frames") << ordinary;
    QTest::newRow("slow, 6 frames") << slow;
    QTest::newRow("not quite shut, 4 frames") << shallow;
    QTest::newRow("80% shut, 3 frames") << half;
}

void TestLiveness::blink()
{
    QFETCH(QVector<double>, depths);
    const CEyeCloser closer(m_engine->detector(), *m_eyes68);
    QStringList refused;
    for (size_t i = 0; i < m_photos.size(); ++i) {
        const CFaceClip clip = closer.blink(m_photos[i], 8, std::vector<double>(depths.begin(), depths.end()), 8);
        for (const cv::Mat &frame : clip.frames())
            QVERIFY(!frame.empty());
        ++m_blinks;
        int frames = 0;
        if (!blinks(clip, &frames)) {
            ++m_blinksRefused;
            refused << QString::number(i);
            continue;
        }
        // Seen once the eyes opened again, not before.
        QVERIFY2(frames > 8 + 1, qPrintable(QString::number(frames)));
        m_seenOn.push_back(frames);
    }
    // One blink of the six may go unseen (the goal: at most 5% of the blink
    // clips refused); the rate over all of them is printed at the end.
    QVERIFY2(refused.size() <= 1, qPrintable(QStringLiteral("blink not seen: photos ") + refused.join(QLatin1Char(' '))));
}

void TestLiveness::cleanupTestCase()
{
    // The rates docs/faceterm.md reports.
    QVERIFY(m_blinksRefused * 20 <= m_blinks);
    qInfo("attack clips taken for a blink: %d of %d; blink clips refused: %d of %d", m_attacksPassed, m_attacks,
          m_blinksRefused, m_blinks);
    if (!m_seenOn.empty()) {
        std::sort(m_seenOn.begin(), m_seenOn.end());
        qInfo("blinks seen on frame %d to %d, median %d", m_seenOn.front(), m_seenOn.back(),
              m_seenOn[m_seenOn.size() / 2]);
    }
}

QTEST_GUILESS_MAIN(TestLiveness)
#include "tst_liveness.moc"
