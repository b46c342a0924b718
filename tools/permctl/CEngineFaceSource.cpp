/*
 * Turns photos, camera pictures, videos or image sets into face descriptors with the face engine
 * inside permctl, for enrolling faces and for testing them. Both enrolment() and test() first let
 * feedOf() settle the source: no feed means photos from --image, otherwise frames are drawn from
 * the feed. The engine is loaded by loadEngine() only once the input has been accepted, and has to
 * be there before anything is described. Enrolment hands back labels and templates that belong
 * together by index, while testing passes descriptors to the caller's Matcher and judges its
 * SFaceTest. Results count only when the exit code is 0.
 */
#include "CEngineFaceSource.h"

#include "CFaceAttempt.h"
#include "CFaceTemplates.h"
#include "CFaceTermSettings.h"
#include "CFaceWindow.h"
#include "CFrameEnrolment.h"
#include "CFrameFeed.h"
#include "CPermCtl.h"
#include "SFaceTest.h"
#include "face_engine/CFaceEngine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>

#include <thread>

using tqm_face::CFaceEngine;
using tqm_face::CFaceImage;
using tqm_face::CFaceSettings;
using tqm_face::SFace;
using tqm_face::SFaceMatch;
using tqm_service::SFaceIdentity;
using tqm_service::SFaceTemplate;
using tqm_service::SFaceTest;

namespace {

// Three decimals for every distance shown, so 0.41267 prints as 0.413; comparisons are not made on
// this text.
QString distanceText(double distance)
{
    return QString::number(distance, 'f', 3);
}

} // namespace

CEngineFaceSource::CEngineFaceSource(CPermCtl &ctl)
    : m_ctl(ctl)
{
}

CEngineFaceSource::~CEngineFaceSource() = default;

// Reads the settings anew and replaces m_engine. A failure is printed here, so callers just return
// 1; warnings from the settings are printed too but do not stop the verb.
bool CEngineFaceSource::loadEngine()
{
    std::string error;
    m_engine = CFaceEngine::create(CFaceSettings::load(), error);
    if (!m_engine) {
        m_ctl.fail(QString::fromStdString(error));
        return false;
    }
    for (const std::string &warning : m_engine->settings().warnings)
        err() << "permctl: warning: " << printable(QByteArray::fromStdString(warning)) << '\n';
    err().flush();
    return true;
}

// A null image means the photo was refused, with the reason in why. The file's raw bytes are
// handed out only when the caller passes somewhere to put them.
CFaceImage CEngineFaceSource::readPhoto(const QString &file, QString &why, QByteArray *bytes) const
{
    std::string error;
    std::string read;
    CFaceImage::FileProblem problem = CFaceImage::FileProblem::None;
    const CFaceImage image = CFaceImage::fromFile(file.toStdString(), &error, &problem, bytes ? &read : nullptr);
    why = QString::fromStdString(error);
    if (bytes)
        *bytes = QByteArray::fromStdString(read);
    // The account matters to whoever runs permctl through sudo -u.
    if (problem == CFaceImage::FileProblem::NotReadable)
        why += QStringLiteral(", permctl runs as %1").arg(m_ctl.actor());
    return image;
}

// Returns 0 with feed still null when the source is --image, and 0 with an opened feed for the
// other three. On any other return feed may hold one that did not open, so the code has to be
// checked before the pointer.
int CEngineFaceSource::feedOf(const QCommandLineParser &p, std::unique_ptr<CFrameFeed> &feed) const
{
    // Counts kinds of source, not values: two --image options count as one source, while --image
    // with --camera makes two and is refused with exit code 2.
    const int sources = int(!p.values(QStringLiteral("image")).isEmpty()) + int(p.isSet(QStringLiteral("camera")))
        + int(p.isSet(QStringLiteral("video"))) + int(p.isSet(QStringLiteral("images")));
    if (sources != 1)
        return m_ctl.fail(QStringLiteral("give --image, --camera, --video or --images, one of them"), 2);
    if (p.isSet(QStringLiteral("camera"))) {
        // An empty --camera value stands for the camera in the terminal's settings.
        const QString device = p.value(QStringLiteral("camera"));
        feed.reset(new CFrameFeed(CFrameFeed::Kind::Camera,
                                  device.isEmpty() ? CFaceTermSettings::load().camera : device));
    }
    else if (p.isSet(QStringLiteral("video")))
        feed.reset(new CFrameFeed(CFrameFeed::Kind::Video, p.value(QStringLiteral("video"))));
    else if (p.isSet(QStringLiteral("images")))
        feed.reset(new CFrameFeed(CFrameFeed::Kind::Images, p.value(QStringLiteral("images"))));
    if (!feed)
        return 0;
    QString error;
    if (!feed->open(error))
        return m_ctl.fail(error);
    return 0;
}

int CEngineFaceSource::enrolment(const QCommandLineParser &p, const QString &login, QStringList &labels,
                                 QVector<SFaceTemplate> &templates)
{
    std::unique_ptr<CFrameFeed> feed;
    if (const int refused = feedOf(p, feed))
        return refused;
    // Refused before the engine loads and before a frame is taken, since frames() never fills a
    // template's photo.
    if (feed && p.isSet(QStringLiteral("keep-photo")))
        return m_ctl.fail(QStringLiteral("face add: --keep-photo keeps photos given with --image, not frames"), 2);
    return feed ? frames(p, login, *feed, labels, templates) : photos(p, labels, templates);
}

// Works in two passes, reading all files and then describing all faces. Templates are appended
// while later photos may still be refused, and labels are added only at the very end, so after a
// failure the two lists need not match.
int CEngineFaceSource::photos(const QCommandLineParser &p, QStringList &labels, QVector<SFaceTemplate> &templates)
{
    const QStringList images = p.values(QStringLiteral("image"));
    // Every photo is looked at, so that one run names all the refused ones;
    // nothing is enrolled unless all are fit. Files are checked before the
    // models load, so that a refused file is refused at once.
    const bool keep = p.isSet(QStringLiteral("keep-photo"));
    // Both lists keep the index of images: a refused photo still adds its null image and its
    // bytes, so decoded.at(i) and kept.at(i) belong to images.at(i) in the second pass.
    QVector<CFaceImage> decoded;
    QVector<QByteArray> kept;
    int refused = 0;
    for (const QString &file : images) {
        QString why;
        QByteArray bytes;
        decoded.append(readPhoto(file, why, keep ? &bytes : nullptr));
        kept.append(bytes);
        if (decoded.last().isNull()) {
            ++refused;
            m_ctl.fail(QStringLiteral("photo %1 refused: %2").arg(file, why));
        }
    }
    if (refused)
        return m_ctl.fail(QStringLiteral("nothing enrolled: %1 of %2 photo(s) refused").arg(refused).arg(images.size()));
    if (!loadEngine())
        return 1;
    const int minSize = m_engine->settings().minSize;
    for (int i = 0; i < images.size(); ++i) {
        const QString &file = images.at(i);
        SFace face;
        // The face is used only when the refusal is None; any other result counts the photo as
        // refused and goes on to the next one.
        const CFaceEngine::Refusal refusal = m_engine->describeOne(decoded.at(i), face);
        if (refusal != CFaceEngine::Refusal::None) {
            ++refused;
            m_ctl.fail(QStringLiteral("photo %1 refused: %2")
                           .arg(file, QString::fromStdString(CFaceEngine::refusalText(refusal, minSize))));
            continue;
        }
        SFaceTemplate t;
        t.model = QString::fromStdString(m_engine->modelTag());
        const std::vector<float> values = face.descriptor.toVector();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.quality = face.box.score;
        // Only the file name is stored, without its directory: faces/anna.jpg becomes anna.jpg.
        // The label further down keeps the path as it was given.
        t.source = QFileInfo(file).fileName();
        // The bytes that were decoded, not a second read of the file.
        t.photo = kept.at(i);
        // Without --keep-photo the photo stays empty, and CDaemonVerbs::sendFaces reads that off
        // the first template to choose its operation.
        templates.append(t);
        out() << "photo " << printable(file.toUtf8()) << ": face " << face.box.width << "x" << face.box.height << " at " << face.box.x
              << "," << face.box.y << '\n';
    }
    if (refused)
        return m_ctl.fail(QStringLiteral("nothing enrolled: %1 of %2 photo(s) refused").arg(refused).arg(images.size()));
    for (const QString &file : images)
        labels << QStringLiteral("photo ") + file;
    return 0;
}

// The enrolment runs over the whole feed first, with or without a window, and the templates are
// then made from the frames it chose. Each chosen frame adds one template and one label, in the
// same order.
int CEngineFaceSource::frames(const QCommandLineParser &p, const QString &login, CFrameFeed &feed,
                              QStringList &labels, QVector<SFaceTemplate> &templates)
{
    if (!loadEngine())
        return 1;
    if (feed.isCamera())
        out() << "looking at " << printable(feed.name().toUtf8()) << " for " << m_engine->settings().enrolSeconds
              << " s: face the camera\n";
    CFrameEnrolment enrolment(*m_engine, out());
    // The cast gives null when the program runs on a plain QCoreApplication, where no widget may
    // be created. The offscreen and minimal platforms have widgets but no screen to show them on,
    // so they run without a window too.
    const auto *gui = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (gui && !p.isSet(QStringLiteral("no-window")) && QGuiApplication::platformName() != QLatin1String("offscreen")
        && QGuiApplication::platformName() != QLatin1String("minimal"))
        runWithWindow(enrolment, feed, login);
    else
        enrolment.run(feed);
    out() << printable(enrolment.summary().toUtf8()) << '\n';
    out().flush();
    if (enrolment.chosen().isEmpty())
        return m_ctl.fail(QStringLiteral("nothing enrolled: no frame of %1 is fit").arg(feed.name()));
    const QString source = QFileInfo(feed.name()).fileName();
    for (const CFrameEnrolment::SChosen &c : enrolment.chosen()) {
        SFaceTemplate t;
        t.model = QString::fromStdString(m_engine->modelTag());
        const std::vector<float> values = c.face.descriptor.toVector();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.quality = c.face.box.score;
        // A bare frame number says nothing without its feed, so the feed's file name goes in
        // front: "frame 12" of clip.mp4 becomes "clip.mp4 frame 12". Camera frames get the prefix
        // whatever their name; any other name, such as that of an image file, stands alone.
        t.source = feed.isCamera() || c.frame.startsWith(QLatin1String("frame ")) ? source + QLatin1Char(' ') + c.frame
                                                                                   : c.frame;
        templates.append(t);
        labels << c.frame;
    }
    return 0;
}

// Runs the enrolment on a worker thread while this thread, which must be the GUI thread, serves
// the window through a local event loop. It returns only when the enrolment is over, so the caller
// can read the chosen faces without a lock.
void CEngineFaceSource::runWithWindow(CFrameEnrolment &enrolment, CFrameFeed &feed, const QString &login)
{
    out() << "showing the frames in a window (--no-window: none)\n";
    out().flush();
    // Closing the window hides it; the enrolment goes on to its end.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    CFaceWindow window;
    window.setWindowTitle(QStringLiteral("permctl face add %1").arg(login));
    window.resize(640, 480);
    window.show();
    // The viewer is set up to be called from the worker, and widgets may be touched only in the
    // GUI thread. Each view is therefore copied into a queued call that the event loop below
    // delivers to the window.
    enrolment.setViewer([&window](const SFaceView &view) {
        QMetaObject::invokeMethod(&window, [&window, view] { window.showView(view); }, Qt::QueuedConnection);
    });
    QEventLoop loop;
    // The quit is queued, not called directly: should the worker finish before exec() starts, the
    // event waits for the loop, whereas a direct quit() would be lost and exec() would not return.
    std::thread worker([&] {
        enrolment.run(feed);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The worker uses loop, window, enrolment and feed by reference, so it must have ended before
    // this function's locals are destroyed.
    worker.join();
    // The viewer refers to the local window, and enrolment outlives it, so the viewer is taken out
    // again.
    enrolment.setViewer(CFrameEnrolment::Viewer());
}

int CEngineFaceSource::test(const QCommandLineParser &p, const QString &only, const Matcher &match)
{
    std::unique_ptr<CFrameFeed> feed;
    if (const int refused = feedOf(p, feed))
        return refused;
    if (feed)
        return testFrames(only, *feed, match);
    const QStringList images = p.values(QStringLiteral("image"));
    // feedOf has already made sure of at least one --image, so this turns away two or more.
    if (images.size() != 1)
        return m_ctl.fail(QStringLiteral("face test: give one --image FILE"), 2);
    return testPhoto(images.first(), only, match);
}

// Exit code 0 means the one face in the photo was accepted and, where a login was asked about,
// accepted as that user. The file is read before the models load, so a bad photo is refused
// quickly.
int CEngineFaceSource::testPhoto(const QString &file, const QString &only, const Matcher &match)
{
    QString why;
    const CFaceImage image = readPhoto(file, why);
    if (image.isNull())
        return m_ctl.fail(QStringLiteral("photo %1 refused: %2").arg(file, why));
    if (!loadEngine())
        return 1;
    // A probe may be small: only enrolment wants the minimum size.
    const std::vector<SFace> faces = m_engine->describe(image);
    if (faces.size() != 1)
        return m_ctl.fail(QStringLiteral("photo %1: %2")
                              .arg(file, QString::fromStdString(CFaceEngine::refusalText(
                                             faces.empty() ? CFaceEngine::Refusal::NoFace
                                                           : CFaceEngine::Refusal::SeveralFaces,
                                             0))));
    const SFace &face = faces.front();
    const QString model = QString::fromStdString(m_engine->modelTag());
    SFaceTest test;
    // One descriptor is sent, so the result is read as probe 0 below. A failing matcher's code is
    // passed on as it is.
    if (const int failed = match(model, {face.descriptor.toVector()}, test))
        return failed;
    QHash<qint64, QString> names;
    const SFaceMatch matched = matchOf(test, 0, names);
    out() << "photo " << printable(file.toUtf8()) << ": face " << face.box.width << "x" << face.box.height << " at "
          << face.box.x << "," << face.box.y << "; " << test.templates << " template(s) of " << test.users
          << " user(s), model " << model << '\n';
    // The ranking may hold one candidate more than kShownCandidates. It is not listed here, but
    // distanceOf searches it as well.
    for (int i = 0; i < int(matched.ranking.size()) && i < SFaceTest::kShownCandidates; ++i)
        out() << "  " << names.value(matched.ranking[size_t(i)].userId) << '\t'
              << distanceText(matched.ranking[size_t(i)].distance) << '\n';
    if (test.only)
        out() << "  distance to " << printable(only.toUtf8()) << ": " << distanceOf(matched, test.only) << '\n';
    out() << "verdict at threshold " << test.threshold << ", margin " << test.margin << ": "
          << verdictText(matched, names) << '\n';
    // A match with the wrong person is a failure: accepted as user 7 when user 9 was asked about
    // gives 1.
    return matched.verdict == SFaceMatch::Verdict::Accepted && (!test.only || matched.userId == test.only) ? 0 : 1;
}

// Matches each frame that shows exactly one face and feeds the results to the terminal's vote. The
// exit code follows that vote, not the number of accepted frames, which is only printed.
int CEngineFaceSource::testFrames(const QString &only, CFrameFeed &feed, const Matcher &match)
{
    if (!loadEngine())
        return 1;
    const QString model = QString::fromStdString(m_engine->modelTag());
    // What takes part, and by which settings, before the first frame.
    SFaceTest enrolled;
    // Called without probes to learn the counts, the threshold and the asked login's id. A matcher
    // that cannot work also ends the test here, before any frame is read.
    if (const int failed = match(model, {}, enrolled))
        return failed;
    // The terminal's decision over the frames, without its blink check:
    // what the matcher names is what the vote counts.
    const CFaceTermSettings terminal = CFaceTermSettings::load();
    CFaceAttempt attempt(terminal.votes, terminal.window, false);
    out() << enrolled.templates << " template(s) of " << enrolled.users << " user(s); verdicts at threshold "
          << enrolled.threshold << ", margin " << enrolled.margin << "; the terminal's of " << terminal.votes
          << " votes in " << terminal.window << " frames\n";
    // Started after the models are loaded and the first match is done, so that neither eats into
    // the looking time.
    QElapsedTimer clock;
    clock.start();
    const qint64 lookMs = qint64(m_engine->settings().enrolSeconds) * 1000;
    int frames = 0;
    int accepted = 0;
    qint64 chosen = 0;
    QHash<qint64, QString> names;
    CFaceImage frame;
    QString problem;
    // Only a camera is limited by time, as a video or image set ends by itself when next() returns
    // false. With enrolSeconds at 10, no new camera frame is asked for once 10000 ms have passed,
    // but one already taken is finished.
    while ((!feed.isCamera() || clock.elapsed() < lookMs) && feed.next(frame, problem)) {
        ++frames;
        out() << printable(feed.frameName().toUtf8()) << ": ";
        const std::vector<SFace> faces = frame.isNull() ? std::vector<SFace>() : m_engine->describe(frame);
        // A frame that could not be read counts in the total, but the vote is not told of it,
        // unlike a frame with no face or several.
        if (frame.isNull()) {
            out() << printable(problem.toUtf8()) << '\n';
        } else if (faces.size() != 1) {
            if (faces.empty())
                attempt.noFace();
            else
                attempt.severalFaces();
            out() << (faces.empty() ? "no face" : "more than one face") << '\n';
        } else {
            SFaceTest test;
            // A matcher failure in the middle ends the test with its code, and the closing summary
            // is not printed.
            if (const int failed = match(model, {faces.front().descriptor.toVector()}, test))
                return failed;
            const SFaceMatch matched = matchOf(test, 0, names);
            for (int i = 0; i < int(matched.ranking.size()) && i < 2; ++i)
                out() << names.value(matched.ranking[size_t(i)].userId) << ' '
                      << distanceText(matched.ranking[size_t(i)].distance) << ", ";
            // The name is known once the user has appeared in some ranking; until then the login
            // is shown as it was typed.
            if (test.only)
                out() << "distance to " << names.value(test.only, printable(only.toUtf8())) << ' '
                      << distanceOf(matched, test.only) << ", ";
            // Gives 0 while the vote names nobody. The eye sample is a blank one, since the
            // attempt was made without the blink check.
            const qint64 voted = attempt.oneFace(matched, SEyeSample());
            out() << "verdict: " << verdictText(matched, names) << "; terminal: "
                  << (voted ? names.value(voted) : QStringLiteral("nobody yet")) << '\n';
            if (matched.verdict == SFaceMatch::Verdict::Accepted && (!test.only || matched.userId == test.only))
                ++accepted;
            // The first user voted for is kept: if the vote names user 7 and later user 9, the
            // answer stays 7.
            if (voted && !chosen)
                chosen = voted;
        }
        out().flush();
    }
    out() << frames << " frame(s), " << accepted << " accepted; the terminal would answer "
          << (chosen ? names.value(chosen) : QStringLiteral("nobody")) << '\n';
    // The asked login's id comes from the first match, because the results inside the loop last
    // for one frame only.
    return chosen && (!enrolled.only || chosen == enrolled.only) ? 0 : 1;
}

// Rebuilds the engine's match type from one probe of the result, keeping the candidates in the
// order they came. Names are added to the caller's hash, already made printable, so a hash kept
// over several frames gathers everyone seen so far.
SFaceMatch CEngineFaceSource::matchOf(const SFaceTest &test, std::size_t probe, QHash<qint64, QString> &names)
{
    const SFaceTest::SProbe &p = test.probes.at(probe);
    SFaceMatch match;
    // A verdict value other than Accepted or Ambiguous ends as NoMatch, so an unknown one cannot
    // pass as a match.
    match.verdict = p.verdict == SFaceIdentity::Accepted ? SFaceMatch::Verdict::Accepted
        : p.verdict == SFaceIdentity::Ambiguous         ? SFaceMatch::Verdict::Ambiguous
                                                        : SFaceMatch::Verdict::NoMatch;
    match.userId = p.userId;
    for (const SFaceTest::SCandidate &c : p.nearest) {
        match.ranking.push_back({c.userId, c.distance});
        names.insert(c.userId, printable(c.loginName.toUtf8()));
    }
    return match;
}

// Takes its names from the hash that matchOf fills, so matchOf has to run on the match first.
QString CEngineFaceSource::verdictText(const SFaceMatch &match, const QHash<qint64, QString> &names)
{
    switch (match.verdict) {
    case SFaceMatch::Verdict::Accepted:
        return names.value(match.userId);
    case SFaceMatch::Verdict::Ambiguous:
        return QStringLiteral("ambiguous between %1 and %2")
            .arg(names.value(match.ranking[0].userId), names.value(match.ranking[1].userId));
    case SFaceMatch::Verdict::NoMatch:
        break;
    }
    return QStringLiteral("no match");
}

// Looks only through the candidates the match carries; an id that is not among them gives the
// fixed text in place of a number.
QString CEngineFaceSource::distanceOf(const SFaceMatch &match, qint64 userId)
{
    for (const tqm_face::SFaceCandidate &c : match.ranking) {
        if (c.userId == userId)
            return distanceText(c.distance);
    }
    return QStringLiteral("none enrolled");
}
