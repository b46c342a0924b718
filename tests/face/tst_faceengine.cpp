// The face engine on real photos (dlib's example photos, installed by
// tools/fetch-face-models.sh): identification, refusals, the channel order of
// frames, and the checks of the model files.
#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceMatcher.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tqm_face;

namespace {

// Photos 0 to 3 of each person are enrolled and photos 4 to 10 serve as probes, so identify never
// probes with a photo the matcher already holds.
const int kEnrolPhotos = 4;

QString examples()
{
    return qEnvironmentVariable("BI_FACE_EXAMPLES");
}

QString modelsFolder()
{
    return qEnvironmentVariable("BI_FACE_MODELS");
}

// Sorted by name, so that the split into enrolled photos and probes, and the first() and last()
// photos the tests pick, are the same on each run.
QStringList photosOf(const QString &person)
{
    const QDir dir(examples() + QStringLiteral("/johns/") + person);
    QStringList photos;
    for (const QString &file : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        photos << dir.filePath(file);
    return photos;
}

QString facesPhoto(const char *name)
{
    return examples() + QStringLiteral("/faces/") + QLatin1String(name);
}

CFaceImage load(const QString &path)
{
    return CFaceImage::fromFile(path.toStdString());
}

} // namespace

// initTestCase fills the engine, the matcher and the list of people once, and the tests after it
// only read them. A test that needs other settings or other model files copies m_settings or
// builds its own engine. Qt Test calls each _data slot before its test and then runs the test once
// per row.
class TestFaceEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identify_data();
    void identify();
    void impostor_data();
    void impostor();
    void refusal_data();
    void refusal();
    void chipIsRgb();
    void channelOrder();
    void models_data();
    void models();
    void swappedAfterCheck();
    void thresholdCap_data();
    void thresholdCap();

private:
    SFace one(const QString &path);

    // The default settings with the model folder filled in; the threshold here is the one the
    // matcher judges by.
    CFaceSettings m_settings;
    std::unique_ptr<CFaceEngine> m_engine;
    std::unique_ptr<CFaceMatcher> m_matcher;
    // The index of a person in this list is their user id in the matcher.
    QStringList m_people;
};

// A failed check here ends the run, as Qt Test calls no test function after a failed initTestCase.
// The tests can therefore rely on five people with eleven photos each.
void TestFaceEngine::initTestCase()
{
    // A missing data set or model is a failure: these tests never skip.
    QVERIFY2(QDir(examples() + QStringLiteral("/johns")).exists(),
             qPrintable(QStringLiteral("no dlib example photos in '%1'").arg(examples())));
    m_settings.modelsDir = modelsFolder().toStdString();
    std::string error;
    m_engine = CFaceEngine::create(m_settings, error);
    QVERIFY2(m_engine, error.c_str());

    // Every person enrolled from their first photos, as permctl face add does.
    m_matcher.reset(new CFaceMatcher(m_settings.threshold, m_settings.margin));
    m_people = QDir(examples() + QStringLiteral("/johns")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // identify_data makes five rows and impostor expects a ranking of five, so another number of
    // people has to be changed there as well.
    QCOMPARE(m_people.size(), 5);
    for (int p = 0; p < m_people.size(); ++p) {
        const QStringList photos = photosOf(m_people[p]);
        QCOMPARE(photos.size(), 11);
        // The four descriptors go in under the same id p, which makes 20 descriptors for 5 users.
        for (int k = 0; k < kEnrolPhotos; ++k) {
            SFace face;
            QCOMPARE(int(m_engine->describeOne(load(photos[k]), face)), int(CFaceEngine::Refusal::None));
            m_matcher->add(p, face.descriptor);
        }
    }
}

// Gives the only face of a photo, or a default SFace when there is none or more than one. It
// checks nothing itself, because a QVERIFY in a helper would return from the helper alone and let
// the test go on; callers look at descriptor.isValid() instead.
SFace TestFaceEngine::one(const QString &path)
{
    const std::vector<SFace> faces = m_engine->describe(load(path));
    return faces.size() == 1 ? faces.front() : SFace();
}

void TestFaceEngine::identify_data()
{
    QTest::addColumn<int>("person");
    for (int p = 0; p < 5; ++p)
        QTest::newRow(qPrintable(QStringLiteral("person %1").arg(p))) << p;
}

// Each row probes with the seven photos that were not enrolled, 35 over the five rows. The photo's
// path is the failure message, as the row names only the person.
void TestFaceEngine::identify()
{
    QFETCH(int, person);
    const QStringList photos = photosOf(m_people[person]);
    for (int k = kEnrolPhotos; k < photos.size(); ++k) {
        const SFace probe = one(photos[k]);
        QVERIFY2(probe.descriptor.isValid(), qPrintable(photos[k]));
        const SFaceMatch match = m_matcher->match(probe.descriptor);
        QVERIFY2(match.verdict == SFaceMatch::Verdict::Accepted, qPrintable(photos[k]));
        // QCOMPARE needs the same type on both sides, hence the cast of the int to the type of
        // userId.
        QCOMPARE(match.userId, (long long)person);
        QVERIFY(match.ranking.front().distance <= m_settings.threshold);
    }
}

void TestFaceEngine::impostor_data()
{
    QTest::addColumn<QString>("photo");
    QTest::newRow("Tom_Cruise_avp_2014_4") << facesPhoto("Tom_Cruise_avp_2014_4.jpg");
    QTest::newRow("2008_002079") << facesPhoto("2008_002079.jpg");
}

// A person who is not enrolled must be refused for distance, not for ambiguity: the verdict is
// NoMatch and even the nearest user lies beyond the threshold.
void TestFaceEngine::impostor()
{
    QFETCH(QString, photo);
    const SFace probe = one(photo);
    QVERIFY(probe.descriptor.isValid());
    const SFaceMatch match = m_matcher->match(probe.descriptor);
    QCOMPARE(int(match.verdict), int(SFaceMatch::Verdict::NoMatch));
    // One entry per user, not per descriptor: 20 descriptors were added, and the ranking has 5
    // entries.
    QCOMPARE(int(match.ranking.size()), 5);
    QVERIFY(match.ranking.front().distance > m_settings.threshold);
}

void TestFaceEngine::refusal_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<int>("minSize");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");
    QTest::newRow("no face") << facesPhoto("dogs.jpg") << 80 << int(CFaceEngine::Refusal::NoFace)
                             << QStringLiteral("no face found");
    QTest::newRow("three faces") << facesPhoto("2008_001322.jpg") << 80 << int(CFaceEngine::Refusal::SeveralFaces)
                                 << QStringLiteral("more than one face");
    // This row and the last use the same photo and differ only in the minimum size, 200 against
    // 80, so the setting alone decides between refusal and acceptance.
    QTest::newRow("too small") << photosOf(QStringLiteral("John_Simm")).first() << 200
                               << int(CFaceEngine::Refusal::TooSmall)
                               << QStringLiteral("the face is smaller than 200 pixels (setting face/min_size)");
    QTest::newRow("fit") << photosOf(QStringLiteral("John_Simm")).first() << 80 << int(CFaceEngine::Refusal::None)
                         << QString();
}

// The minimum size is part of the settings an engine is created with, so each row creates its own
// engine from a changed copy and leaves the shared one alone.
void TestFaceEngine::refusal()
{
    QFETCH(QString, photo);
    QFETCH(int, minSize);
    QFETCH(int, refusal);
    QFETCH(QString, text);
    CFaceSettings settings = m_settings;
    settings.minSize = minSize;
    std::string error;
    const std::unique_ptr<CFaceEngine> engine = CFaceEngine::create(settings, error);
    QVERIFY2(engine, error.c_str());
    SFace face;
    const CFaceEngine::Refusal got = engine->describeOne(load(photo), face);
    QCOMPARE(int(got), refusal);
    QCOMPARE(QString::fromStdString(CFaceEngine::refusalText(got, minSize)), text);
    // A refusal must leave the descriptor invalid, so that a caller cannot go on with the face of
    // a refused photo.
    QCOMPARE(face.descriptor.isValid(), got == CFaceEngine::Refusal::None);
}

// The chip the encoder gets is red-green-blue: a photo without blue gives a
// chip whose third byte of each pixel is 0 and whose first is not.
void TestFaceEngine::chipIsRgb()
{
    const CFaceImage photo = load(photosOf(QStringLiteral("John_Salley")).first());
    // bgr() gives read-only pixels, so they are copied before the change. The buffer keeps the
    // photo's row length, bytesPerLine, which the index below and fromPixels must both use.
    QByteArray pixels(photo.bytesPerLine() * photo.height(), Qt::Uninitialized);
    memcpy(pixels.data(), photo.bgr(), size_t(pixels.size()));
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            pixels[y * photo.bytesPerLine() + x * 3] = 0; // blue
    const CFaceImage noBlue = CFaceImage::fromPixels(reinterpret_cast<const unsigned char *>(pixels.constData()),
                                                     photo.width(), photo.height(), photo.bytesPerLine(),
                                                     CFaceImage::Channels::Bgr);
    // Detector and aligner are called one by one here, because the chip is an intermediate result
    // that describe does not hand out.
    const std::vector<SFaceBox> boxes = m_engine->detector().detect(noBlue);
    QCOMPARE(int(boxes.size()), 1);
    const SFaceChip chip = m_engine->aligner().align(noBlue, boxes.front());
    QCOMPARE(int(chip.rgb.size()), SFaceChip::kSize * SFaceChip::kSize * 3);
    // Summed over the whole chip, a blue of 0 means that each third byte is 0. Were the chip
    // blue-green-red, the zeros would be in the first bytes and both checks would fail.
    qint64 red = 0, blue = 0;
    for (size_t i = 0; i < chip.rgb.size(); i += 3) {
        red += chip.rgb[i];
        blue += chip.rgb[i + 2];
    }
    QCOMPARE(blue, qint64(0));
    QVERIFY(red > 0);
}

// A frame handed over in the order it is in is described as the photo is; the
// same bytes taken in the other order give a descriptor far from it, so the
// first check would fail if the order were not honoured.
void TestFaceEngine::channelOrder()
{
    // The last of the eleven photos is not among the four enrolled ones, so the match at the end
    // compares it with other photos of the same person.
    const QString path = photosOf(QStringLiteral("John_Savage")).last();
    const CFaceImage photo = load(path);
    const SFace fromFile = one(path);
    QVERIFY(fromFile.descriptor.isValid());

    // Packed without padding: a row takes width * 3 bytes here, while the source rows are
    // bytesPerLine apart.
    QByteArray rgb(photo.width() * photo.height() * 3, Qt::Uninitialized);
    for (int y = 0; y < photo.height(); ++y) {
        const unsigned char *row = photo.bgr() + y * photo.bytesPerLine();
        for (int x = 0; x < photo.width(); ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(y * photo.width() + x) * 3 + c] = char(row[x * 3 + 2 - c]);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(rgb.constData());
    const std::vector<SFace> right =
        m_engine->describe(CFaceImage::fromPixels(bytes, photo.width(), photo.height(), photo.width() * 3,
                                                  CFaceImage::Channels::Rgb));
    const std::vector<SFace> swapped =
        m_engine->describe(CFaceImage::fromPixels(bytes, photo.width(), photo.height(), photo.width() * 3,
                                                  CFaceImage::Channels::Bgr));
    // Both sizes are checked before front() is used, which is undefined on an empty vector. The
    // swapped frame must still show a face, or there would be no descriptor to compare.
    QCOMPARE(int(right.size()), 1);
    QCOMPARE(int(swapped.size()), 1);
    QVERIFY(right.front().descriptor.distance(fromFile.descriptor) < 1e-4);
    QVERIFY(swapped.front().descriptor.distance(fromFile.descriptor) > 0.1);

    QCOMPARE(m_matcher->match(right.front().descriptor).userId,
             (long long)m_people.indexOf(QStringLiteral("John_Savage")));
}

// Both files are covered, by absence and by changed content. A changed byte and a cut file give
// the same message, since either way the content is not the expected one.
void TestFaceEngine::models_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing network") << "remove" << CFaceModels::kRecognitionFile << "missing";
    QTest::newRow("missing landmarks") << "remove" << CFaceModels::kLandmarksFile << "missing";
    QTest::newRow("one byte changed") << "flip" << CFaceModels::kRecognitionFile << "not the expected file";
    QTest::newRow("truncated") << "truncate" << CFaceModels::kLandmarksFile << "not the expected file";
}

void TestFaceEngine::models()
{
    QFETCH(QString, damage);
    QFETCH(QString, file);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Works on copies in a temporary folder, so that the damage never touches the installed models
    // the other tests load.
    for (const char *name : {CFaceModels::kLandmarksFile, CFaceModels::kRecognitionFile})
        QVERIFY(QFile::copy(modelsFolder() + QLatin1Char('/') + QLatin1String(name), dir.filePath(QLatin1String(name))));
    QFile target(dir.filePath(file));
    if (damage == QLatin1String("remove")) {
        QVERIFY(target.remove());
    } else if (damage == QLatin1String("flip")) {
        QVERIFY(target.open(QIODevice::ReadWrite));
        // Flips one bit in the middle of the file and leaves its length as it was, so a check of
        // the size alone would not notice. getChar moves the position on by one, hence the second
        // seek before the write.
        QVERIFY(target.seek(target.size() / 2));
        char byte = 0;
        QVERIFY(target.getChar(&byte));
        QVERIFY(target.seek(target.size() / 2));
        QVERIFY(target.putChar(char(byte ^ 0x01)));
        // Closing writes the buffered byte to disk before the engine reads the file.
        target.close();
    } else {
        QVERIFY(target.resize(target.size() / 2));
    }

    CFaceSettings settings = m_settings;
    settings.modelsDir = dir.path().toStdString();
    std::string error;
    QVERIFY(!CFaceEngine::create(settings, error));
    const QString text = QString::fromStdString(error);
    // The message has to name the folder, the file with its problem, and the command that fetches
    // the models into that folder, so that it can be acted on as it stands.
    QVERIFY2(text.contains(QDir::cleanPath(dir.path())), qPrintable(text));
    QVERIFY2(text.contains(file + QLatin1Char(' ') + problem), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("fetch-face-models.sh ") + QDir::cleanPath(dir.path())), qPrintable(text));
    QVERIFY(!CFaceModels::locate(settings.modelsDir).isValid());
}

// Files swapped between the check and the load change nothing: the engine
// loads the bytes that were checked. Here the network's file holds the
// landmark model and the landmark file is cut short by the time the engine
// loads; loading from the files would fail.
void TestFaceEngine::swappedAfterCheck()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString landmarks = dir.filePath(QLatin1String(CFaceModels::kLandmarksFile));
    const QString network = dir.filePath(QLatin1String(CFaceModels::kRecognitionFile));
    QVERIFY(QFile::copy(modelsFolder() + QLatin1Char('/') + QLatin1String(CFaceModels::kLandmarksFile), landmarks));
    QVERIFY(QFile::copy(modelsFolder() + QLatin1Char('/') + QLatin1String(CFaceModels::kRecognitionFile), network));
    // From here on the models object is what counts: it was located while both files were whole,
    // and the engine below is created from it.
    const CFaceModels models = CFaceModels::locate(dir.path().toStdString());
    QVERIFY2(models.isValid(), models.error().c_str());

    // QFile::copy does not overwrite an existing file, so the network's file is removed first. The
    // copy also has to come before the cut, so that it holds a whole landmark model under the
    // wrong name.
    QVERIFY(QFile::remove(network));
    QVERIFY(QFile::copy(landmarks, network));
    QFile cut(landmarks);
    QVERIFY(cut.resize(cut.size() / 2));
    // Shows that the swap took effect: the folder as it is now no longer passes the check.
    QVERIFY(!CFaceModels::locate(dir.path().toStdString()).isValid());

    std::string error;
    const std::unique_ptr<CFaceEngine> engine = CFaceEngine::create(m_settings, models, error);
    QVERIFY2(engine, error.c_str());
    const CFaceImage photo = load(photosOf(QStringLiteral("John_Savage")).first());
    const std::vector<SFace> faces = engine->describe(photo);
    QCOMPARE(int(faces.size()), 1);
    // The shared engine, loaded from the untouched folder, describes the same photo; nearly equal
    // descriptors show that the right models were loaded.
    QVERIFY(faces.front().descriptor.distance(one(photosOf(QStringLiteral("John_Savage")).first()).descriptor) < 1e-6);
}

void TestFaceEngine::thresholdCap_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("used");
    QTest::addColumn<QString>("warning"); // empty: none
    // By value: MinGW does not export a class's constexpr member from its DLL.
    const double defaultThreshold = CFaceSettings::kDefaultThreshold;
    // Up to 0.6 a value is used without a word, above it with a warning, and past 0.7 it is
    // lowered: 1.5 becomes 0.7. The last row differs: 2.5 counts as out of range and gives the
    // default, not the cap, and no warning.
    QTest::newRow("default") << QString() << defaultThreshold << QString();
    QTest::newRow("the model's own") << "0.6" << 0.6 << QString();
    QTest::newRow("above the warning level")
        << "0.65" << 0.65 << "setting face/threshold 0.65 is above 0.6, where the model separates people";
    QTest::newRow("the cap") << "0.7" << 0.7 << "setting face/threshold 0.7 is above 0.6";
    QTest::newRow("past the cap") << "1.5" << 0.7 << "setting face/threshold 1.5 is past the cap 0.7: 0.7 is used";
    QTest::newRow("out of range") << "2.5" << defaultThreshold << QString();
}

// No setting makes the matcher accept faces the model tells apart: past the
// cap the cap is used, and above the warning level the settings say so.
void TestFaceEngine::thresholdCap()
{
    QFETCH(QString, value);
    QFETCH(double, used);
    QFETCH(QString, warning);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("etc")));
    {
        // The block ends the life of the QSettings object, whose destructor writes the file;
        // load() below then finds it on disk. The default row sets no key at all.
        QSettings s(home.filePath(QStringLiteral("etc/settings.ini")), QSettings::IniFormat);
        if (!value.isEmpty())
            s.setValue(QStringLiteral("face/threshold"), value);
    }
    const QByteArray before = qgetenv("TQM_PRODUCT_HOME");
    qputenv("TQM_PRODUCT_HOME", home.path().toUtf8());
    const CFaceSettings settings = CFaceSettings::load();
    // Put back before the first check, because a failing QCOMPARE returns at once and would leave
    // the variable naming a folder that is removed with home.
    qputenv("TQM_PRODUCT_HOME", before);
    // QCOMPARE compares doubles with a small relative tolerance, so 0.65 read from text need not
    // be equal to the last bit.
    QCOMPARE(settings.threshold, used);
    if (warning.isEmpty()) {
        QVERIFY(settings.warnings.empty());
    } else {
        QCOMPARE(int(settings.warnings.size()), 1);
        // Only the beginning is compared, so a row may give a shortened text, as the row for the
        // cap does.
        QVERIFY2(QString::fromStdString(settings.warnings.front()).startsWith(warning),
                 settings.warnings.front().c_str());
    }
}

// Runs with a QCoreApplication, so the tests need no display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFaceEngine)
#include "tst_faceengine.moc"
