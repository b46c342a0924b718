/*
 * Turns a stream of frames into a few face templates. Frames come one at a time from a CFrameFeed
 * and are judged by CFaceQuality; the fit ones are gathered in a local list, the refused ones
 * filed by reason, and the viewer, if set, is told about each judged frame. Choosing waits until
 * the feed has ended, because the best frame may come last. The summary reads the counters and
 * lists that the run leaves behind, so it has something to say only after the run.
 */
#include "CFrameEnrolment.h"

#include "CFrameFeed.h"
#include "CPermCtl.h"

#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceQuality.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

using tqm_face::CFaceEngine;
using tqm_face::CFaceImage;
using tqm_face::CFaceQuality;

namespace {

// What the screen asks for when a frame is refused.
SFaceView::State stateOf(CFaceQuality::Refusal refusal)
{
    switch (refusal) {
    case CFaceQuality::Refusal::None:
        return SFaceView::State::Taken;
    case CFaceQuality::Refusal::NoFace:
        return SFaceView::State::LookAtCamera;
    case CFaceQuality::Refusal::SeveralFaces:
        return SFaceView::State::OnePerson;
    case CFaceQuality::Refusal::TooSmall:
        return SFaceView::State::ComeCloser;
    case CFaceQuality::Refusal::TooDark:
        return SFaceView::State::TooDark;
    case CFaceQuality::Refusal::TooBright:
        return SFaceView::State::TooBright;
    case CFaceQuality::Refusal::Blurred:
        return SFaceView::State::HoldStill;
    case CFaceQuality::Refusal::Turned:
        // Turned leaves the switch and shares the return below, so a value without a case of its
        // own would also ask the person to face the camera.
        break;
    }
    return SFaceView::State::FaceCamera;
}

// The frame holds blue first while Format_RGB888 reads red first, so the two channels are swapped;
// without that, faces would look blue on the screen.
QImage pictureOf(const CFaceImage &frame)
{
    return QImage(frame.bgr(), frame.width(), frame.height(), frame.bytesPerLine(), QImage::Format_RGB888)
        .rgbSwapped();
}

} // namespace

// One list per refusal reason, made up front because run() indexes it by the enum's value without
// growing it.
CFrameEnrolment::CFrameEnrolment(CFaceEngine &engine, QTextStream &progress)
    : m_engine(engine)
    , m_progress(progress)
    , m_refused(size_t(CFaceQuality::kRefusals))
{
}

void CFrameEnrolment::run(CFrameFeed &feed)
{
    const CFaceQuality quality(m_engine, m_engine.settings().minBrightness);
    QVector<SChosen> fit;
    QElapsedTimer clock;
    clock.start();
    // Widened to 64 bits before the multiplication, so that a long time in seconds cannot overflow
    // an int.
    const qint64 lookMs = qint64(m_engine.settings().enrolSeconds) * 1000;
    CFaceImage frame;
    QString problem;
    // The clock limits a camera alone; a file or sequence runs until next() returns false. The
    // time is tested before the read, so no further frame is fetched once it is up, though a read
    // already begun may end later.
    while ((!feed.isCamera() || clock.elapsed() < lookMs) && feed.next(frame, problem)) {
        ++m_frames;
        const QString name = feed.frameName();
        // An unreadable frame counts in m_frames but is never judged, nor shown to the viewer.
        if (frame.isNull()) {
            m_unreadable << QStringLiteral("%1 (%2)").arg(name, problem);
            m_progress << printable(name.toUtf8()) << ": " << printable(problem.toUtf8()) << '\n';
            continue;
        }
        const CFaceQuality::SJudged judged = quality.judge(frame);
        if (m_viewer) {
            SFaceView view;
            view.state = stateOf(judged.refusal);
            view.picture = pictureOf(frame);
            if (judged.refusal == CFaceQuality::Refusal::None)
                view.face = QRect(judged.face.box.x, judged.face.box.y, judged.face.box.width, judged.face.box.height);
            // m_fit is raised further down, so this frame is added here: with 3 fit before it, a
            // fit frame shows 4 and a refused one 3.
            view.kept = m_fit + int(judged.refusal == CFaceQuality::Refusal::None);
            m_viewer(view);
        }
        if (judged.refusal != CFaceQuality::Refusal::None) {
            m_refused[size_t(judged.refusal)] << name;
            m_progress << printable(name.toUtf8()) << ": "
                       << QString::fromStdString(CFaceQuality::refusalText(judged.refusal)) << '\n';
            m_progress.flush();
            continue;
        }
        ++m_fit;
        fit.append({name, judged.face, judged.quality});
        m_progress << printable(name.toUtf8()) << ": fit, face " << judged.face.box.width << "x"
                   << judged.face.box.height << ", sharpness " << int(judged.sharpness) << ", brightness "
                   << int(judged.brightness) << '\n';
        m_progress.flush();
    }
    // The best first; each chosen frame differs from those chosen before it.
    std::stable_sort(fit.begin(), fit.end(), [](const SChosen &a, const SChosen &b) { return a.quality > b.quality; });
    // Greedy choice: a frame is compared with those already chosen, not with those skipped. If B
    // is 0.08 from the better A, B is dropped; C at 0.22 from A is then taken even if it is close
    // to B.
    for (const SChosen &candidate : fit) {
        if (m_chosen.size() >= m_engine.settings().enrolTemplates)
            break;
        const bool distinct = std::all_of(m_chosen.cbegin(), m_chosen.cend(), [&candidate](const SChosen &c) {
            return c.face.descriptor.distance(candidate.face.descriptor) >= kMinDistinct;
        });
        if (distinct)
            m_chosen.append(candidate);
    }
}

QString CFrameEnrolment::summary() const
{
    QStringList chosen;
    for (const SChosen &c : m_chosen)
        chosen << c.frame;
    QString line = QStringLiteral("%1 frame(s): %2 fit, %3 chosen").arg(m_frames).arg(m_fit).arg(m_chosen.size());
    if (!chosen.isEmpty())
        line += QStringLiteral(" (%1)").arg(chosen.join(QStringLiteral(", ")));
    QStringList refused;
    // The index is the refusal's enum value, cast back to get its text. The slot for None stays
    // empty, since run() files refused frames only.
    for (size_t i = 0; i < m_refused.size(); ++i) {
        if (!m_refused[i].isEmpty())
            refused << QStringLiteral("%1: %2")
                           .arg(QString::fromStdString(CFaceQuality::refusalText(CFaceQuality::Refusal(i))),
                                m_refused[i].join(QStringLiteral(", ")));
    }
    if (!m_unreadable.isEmpty())
        refused << QStringLiteral("unreadable: %1").arg(m_unreadable.join(QStringLiteral(", ")));
    if (!refused.isEmpty())
        line += QStringLiteral("; refused: ") + refused.join(QStringLiteral("; "));
    return line;
}
