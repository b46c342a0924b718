/*
 * Runs one identification attempt per request on a worker thread and reports back on the thread
 * this object lives in. begin() prepares the identifier and starts work(), whose attempt() reads
 * frames, has a lone face identified and feeds CFaceAttempt until a user is accepted, time runs
 * out, the source fails or m_stop is set. Views and the result return as queued calls that carry
 * their request's generation; one that no longer equals m_generation is dropped, which is how
 * abort() silences what is still under way.
 */
#include "CFaceRecogniser.h"

#include "CEyeMeasure.h"
#include "CFaceIdentifier.h"
#include "CFrameSource.h"
#include "CPermStore.h"
#include "CSnapshots.h"
#include "CStoreFaceIdentifier.h"

#include "face_engine/CFaceEngine.h"

#include <QDateTime>
#include <QTextStream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

using tqm_face::CFaceImage;
using tqm_face::SFaceBox;
using tqm_face::SFaceChip;
using tqm_service::SIdentifyAnswer;

const char *const CFaceRecogniser::kCannotOpenCamera = "无法打开摄像头%1";
const char *const CFaceRecogniser::kCannotOpenFile = "无法打开视频源%1";
const char *const CFaceRecogniser::kCameraStopped = "摄像头%1不再提供图像";
const char *const CFaceRecogniser::kNoFrames = "视频源%1没有图像";
const char *const CFaceRecogniser::kNoTemplates = "无法读取人脸模板";

namespace {

const int kJpegQuality = 90;

// Code 3 marks an attempt that could not be carried out, against 0 for a recognised user and 1 for
// a refusal. The device name fills the text's %1.
SIdentifyAnswer fault(const char *text, const QString &device)
{
    SIdentifyAnswer a;
    a.code = 3;
    a.errorText = QString::fromUtf8(text).arg(device);
    return a;
}

// Frames come as the source decodes them; the engine takes three channels.
bool asBgr(cv::Mat &frame)
{
    // Grey and four-channel frames are converted in place; with a type other than these three,
    // attempt() treats the frame as a failed read.
    if (frame.type() == CV_8UC3)
        return true;
    if (frame.type() == CV_8UC1)
        cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
    else if (frame.type() == CV_8UC4)
        cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
    else
        return false;
    return true;
}

QImage pictureOf(const cv::Mat &bgr)
{
    return QImage(bgr.data, bgr.cols, bgr.rows, int(bgr.step[0]), QImage::Format_RGB888).rgbSwapped();
}

// Mean grey level, from 0 for a black frame to 255 for a white one; attempt() holds it against
// minBrightness before it looks for faces.
double brightness(const cv::Mat &bgr)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// The picture the station shows: the aligned face the user was accepted on.
QByteArray chipJpeg(const SFaceChip &chip)
{
    const cv::Mat rgb(SFaceChip::kSize, SFaceChip::kSize, CV_8UC3, const_cast<unsigned char *>(chip.rgb.data()));
    cv::Mat bgr;
    // The chip holds RGB while imencode() expects BGR; without the swap red and blue would trade
    // places.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<unsigned char> jpeg;
    // A failed encoding leaves the answer without a picture but does not undo the recognition.
    if (!cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality}))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(jpeg.data()), int(jpeg.size()));
}

} // namespace

CFaceRecogniser::CFaceRecogniser(CFaceIdentifier &identifier, const CFaceTermSettings &settings,
                                 CFrameSource &source, tqm_face::CFaceEngine &engine, bool blink,
                                 CSnapshots &snapshots, QTextStream &err)
    : m_identifier(identifier)
    , m_settings(settings)
    , m_source(source)
    , m_engine(engine)
    , m_blink(blink)
    , m_snapshots(snapshots)
    , m_err(err)
{
}

// For a terminal that reads the store itself: the identifier is made and owned here. m_identifier
// refers to *m_ownIdentifier, and members are initialised in declaration order, so the owner has
// to be declared first.
CFaceRecogniser::CFaceRecogniser(tqm_service::CPermStore &store, const QString &station,
                                 const CFaceTermSettings &settings, CFrameSource &source,
                                 tqm_face::CFaceEngine &engine, bool blink, CSnapshots &snapshots,
                                 QTextStream &err)
    : m_ownIdentifier(new CStoreFaceIdentifier(store, station, QString::fromStdString(engine.modelTag()),
                                               engine.settings().threshold, engine.settings().margin))
    , m_identifier(*m_ownIdentifier)
    , m_settings(settings)
    , m_source(source)
    , m_engine(engine)
    , m_blink(blink)
    , m_snapshots(snapshots)
    , m_err(err)
{
}

CFaceRecogniser::~CFaceRecogniser()
{
    // The worker may be reading from m_source, so it is stopped and joined before the source is
    // closed.
    abort();
    m_source.close();
}

void CFaceRecogniser::begin(qint64 request, qint64 expiresAt)
{
    // Waits for an earlier worker to end; assigning to a std::thread that is still joinable would
    // terminate the program.
    join();
    SJob job;
    job.request = request;
    job.generation = ++m_generation;
    // expiresAt is wall-clock time in seconds; what is left of it is carried over to Clock, which
    // the worker's deadlines use. With 20 s left, leftMs is 20000. A time already past is raised
    // to 0, and the attempt then ends on its first pass through the loop without reading a frame.
    const qint64 leftMs = expiresAt * 1000 - QDateTime::currentMSecsSinceEpoch();
    job.expiry = Clock::now() + std::chrono::milliseconds(qMax<qint64>(0, leftMs));
    // The store belongs to the terminal's thread: the faces are brought up
    // to date here, by what changed since the last request.
    if (!m_identifier.prepare(request)) {
        SIdentifyAnswer a;
        a.code = 3;
        a.errorText = QString::fromUtf8(kNoTemplates);
        SView view;
        view.state = State::NotRecognised;
        emit viewChanged(view);
        emit answered(a);
        return;
    }
    // Cleared before the thread starts: a flag left set by abort() would end the new attempt at
    // once.
    m_stop = false;
    m_busy = true;
    m_worker = std::thread(&CFaceRecogniser::work, this, job);
}

void CFaceRecogniser::abort()
{
    // A result already on its way to this thread is dropped by its generation.
    ++m_generation;
    // The worker looks at the flag between frames, so join() lasts until it is done with the frame
    // in hand. Setting the flag after join() would leave the worker running on to its own end.
    m_stop = true;
    join();
    // The screen goes dark when a request ends unanswered.
    if (m_busy && m_prompting)
        emit viewChanged(SView());
    m_busy = false;
}

void CFaceRecogniser::join()
{
    if (m_worker.joinable())
        m_worker.join();
}

CFaceRecogniser::SReport CFaceRecogniser::lastReport() const
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_report;
}

void CFaceRecogniser::work(SJob job)
{
    bool give = true;
    QString warning;
    const SIdentifyAnswer answer = attempt(job, give, warning);
    const qint64 generation = job.generation;
    // Queued, because done() joins this very thread and must run on the object's own; called
    // directly, it would have the worker wait for itself.
    QMetaObject::invokeMethod(
        this, [this, generation, answer, give, warning] { done(generation, answer, give, warning); },
        Qt::QueuedConnection);
}

void CFaceRecogniser::post(qint64 generation, const SView &view)
{
    // The generation is compared on delivery, not on posting, so a view that was already queued
    // when abort() ran is dropped too.
    QMetaObject::invokeMethod(
        this,
        [this, generation, view] {
            if (generation == m_generation)
                emit viewChanged(view);
        },
        Qt::QueuedConnection);
}

void CFaceRecogniser::done(qint64 generation, const SIdentifyAnswer &answer, bool give, const QString &warning)
{
    if (generation != m_generation)
        return;
    // Queuing this call was the worker's last act, so the wait is short.
    join();
    m_busy = false;
    if (m_prompting) {
        SView view;
        // Without give the request expired or was stopped: the screen goes back to Idle, and no
        // answer is emitted below.
        view.state = !give ? State::Idle : answer.code == 0 ? State::Recognised : State::NotRecognised;
        if (answer.code == 0) {
            // The screen greets the user by the name people know.
            const QString display = m_identifier.displayName(answer.userName);
            view.name = display.isEmpty() ? answer.userName : display;
        }
        emit viewChanged(view);
    }
    if (!warning.isEmpty()) {
        m_err << "faceterm: " << warning << '\n';
        m_err.flush();
    }
    if (give)
        emit answered(answer);
}

// Runs on the worker thread until there is a result. give turns false when the request has expired
// or was stopped, so that nobody is answered; warning carries the text of a failed snapshot for
// done() to print.
SIdentifyAnswer CFaceRecogniser::attempt(const SJob &job, bool &give, QString &warning)
{
    SReport report;
    report.started = Clock::now();
    // Called on both ways out, so that lastReport() has this attempt's times even when the source
    // did not open.
    const auto publish = [&] {
        report.decided = Clock::now();
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_report = report;
    };
    const bool camera = m_source.isCamera();
    if (!m_source.isOpen() && !m_source.open()) {
        publish();
        return fault(camera ? kCannotOpenCamera : kCannotOpenFile, m_source.name());
    }
    // A file plays from its start for each request; a camera is released
    // after each unless it is to be kept.
    const bool release = !camera || !m_settings.keepOpen;

    CFaceAttempt attempt(m_settings.votes, m_settings.window, m_blink, m_prompting);
    // The attempt's time counts from its first frame, so that opening the
    // source takes none of it; the request's own timeout bounds it all.
    Clock::time_point deadline = job.expiry;
    bool framesSeen = false;
    bool prompted = false;
    const auto show = [&](State state, const cv::Mat &shown, const QRect &face) {
        if (!m_prompting)
            return;
        SView view;
        view.state = state;
        view.picture = pictureOf(shown);
        view.face = face;
        post(job.generation, view);
    };
    cv::Mat frame;
    cv::Mat lastFace;
    // Starting the stall time here, and not at the first frame, also covers a camera that opens
    // but delivers nothing.
    Clock::time_point lastFrame = Clock::now();
    SIdentifyAnswer answer;
    bool decided = false;
    while (!m_stop && !decided) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            // Before the request's expiry a refusal is still sent; from then on there is no
            // answer. Say attemptMs is 5000 and the first frame comes at 1 s: with 20 s left the
            // deadline is 6 s and give stays true, but with 4 s left the deadline is 4 s and give
            // turns false.
            give = now < job.expiry;
            break;
        }
        if (!m_source.read(frame) || !asBgr(frame)) {
            if (!camera) {
                // The end of a recording ends the attempt as its time would.
                if (attempt.counts().frames == 0) {
                    // No frame was counted at all, which is a fault of the source; a recording
                    // that had frames ends in a refusal instead.
                    answer = fault(kNoFrames, m_source.name());
                    decided = true;
                }
                break;
            }
            if (Clock::now() - lastFrame < std::chrono::milliseconds(m_settings.stallMs)) {
                // A camera that fails at once (unplugged) is not asked in a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Closed, so that the next request opens it afresh.
            m_source.close();
            answer = fault(kCameraStopped, m_source.name());
            decided = true;
            break;
        }
        const Clock::time_point readAt = Clock::now();
        lastFrame = readAt;
        if (!framesSeen) {
            framesSeen = true;
            deadline = std::min(job.expiry, readAt + std::chrono::milliseconds(m_settings.attemptMs));
        }
        if (brightness(frame) < m_settings.minBrightness) {
            attempt.dark();
            show(State::TooDark, frame, QRect());
            continue;
        }
        const CFaceImage image = CFaceImage::fromPixels(frame.data, frame.cols, frame.rows, int(frame.step[0]),
                                                        CFaceImage::Channels::Bgr);
        const std::vector<SFaceBox> boxes = m_engine.detector().detect(image);
        if (boxes.empty()) {
            attempt.noFace();
            show(State::LookAtCamera, frame, QRect());
            continue;
        }
        // A deep copy, since later reads reuse frame. It holds the latest frame with a face,
        // crowded ones included, for the snapshot taken on a refusal.
        lastFace = frame.clone();
        if (boxes.size() > 1) {
            attempt.severalFaces();
            show(State::OnePerson, frame, QRect());
            continue;
        }
        const tqm_face::SFaceBox &box = boxes.front();
        const QRect faceRect(box.x, box.y, box.width, box.height);
        // The time of the first frame with a lone face; crowded frames do not set it.
        if (!report.sawFace) {
            report.sawFace = true;
            report.firstFace = readAt;
        }
        const tqm_face::SFaceLandmarks landmarks = m_engine.aligner().landmarks(image, box);
        const SFaceChip chip = m_engine.aligner().align(image, landmarks);
        tqm_face::SFaceMatch match;
        if (!m_identifier.identify(m_engine.encoder().encode(chip), match)) {
            // The daemon that matches is away: the answer says so at once.
            answer.code = 3;
            answer.errorText = QString::fromUtf8(kNoTemplates);
            decided = true;
            break;
        }
        // Without liveness a default sample will do, as oneFace() returns before it looks at the
        // eyes.
        const SEyeSample eyes = m_blink ? CEyeMeasure::sample(image, landmarks) : SEyeSample();
        const qint64 user = attempt.oneFace(match, eyes);
        if (user == 0) {
            if (attempt.waitsForBlink() && !prompted) {
                // The prompt's answer needs its time, within the request's.
                prompted = true;
                const Clock::time_point wanted = readAt + std::chrono::milliseconds(m_settings.blinkMs);
                // The deadline only moves later. With blinkMs 3000, a prompt at 4 s turns a
                // deadline of 5 s into 7 s, or into the request's expiry if that comes sooner,
                // while a deadline of 10 s stays. Because prompted is set once, a vote lost and
                // won again cannot stretch the attempt further.
                if (wanted > deadline)
                    deadline = std::min(job.expiry, wanted);
            }
            // The blink prompt outranks the size hint. A face narrower than minSize has been
            // identified and voted on like the others; only the screen asks it to come closer.
            show(attempt.waitsForBlink() ? State::BlinkNow
                     : box.width < m_engine.settings().minSize ? State::ComeCloser
                                                               : State::Looking,
                 frame, faceRect);
            continue;
        }
        answer.code = 0;
        answer.userName = m_identifier.loginName(user);
        answer.deviceTag = m_settings.deviceTag;
        answer.image = chipJpeg(chip);
        decided = true;
    }
    report.counts = attempt.counts();
    if (release)
        m_source.close();
    publish();
    // A stop outweighs whatever was decided: even an accepted user goes unanswered.
    if (m_stop)
        give = false;
    if (decided || !give)
        return answer;

    // Reached when time or the recording ran out without a user while the request still stands.
    answer.code = 1;
    answer.errorText = attempt.refusal();
    if (m_snapshots.isEnabled()) {
        QString error;
        // If no frame showed a face, frame is saved as it stands. A failed save becomes a warning
        // and the refusal is sent all the same.
        if (!m_snapshots.save(job.request, lastFace.empty() ? frame : lastFace, error))
            warning = error;
    }
    return answer;
}
