#ifndef CFRAMEENROLMENT_H
#define CFRAMEENROLMENT_H

#include "SFaceView.h"

#include "face_engine/SFace.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

class CFrameFeed;
class QTextStream;

namespace tqm_face {
class CFaceEngine;
}

// Enrolment from moving pictures: looks at the frames of a feed (a camera for
// face/enrol_seconds, a file to its end), keeps those with one face that
// passes the quality gates (CFaceQuality), and chooses the best of them that
// differ from each other, at most face/enrol_templates. Says on progress what
// it makes of each frame, and in one line why the others were refused; a
// screen, when there is one, gets each frame with what it lacks.
class CFrameEnrolment
{
public:
    // Two chosen frames are at least this far apart: frames a moment apart
    // are nearly the same picture and would add nothing (0.08 between
    // neighbouring frames of one photo in the tests' clips, 0.22 between two
    // photos of one person).
    static constexpr double kMinDistinct = 0.12;

    struct SChosen
    {
        QString frame;
        tqm_face::SFace face;
        double quality = 0.0;
    };

    using Viewer = std::function<void(const SFaceView &view)>;

    CFrameEnrolment(tqm_face::CFaceEngine &engine, QTextStream &progress);

    // Called from run()'s thread for each frame read.
    void setViewer(const Viewer &viewer) { m_viewer = viewer; }

    void run(CFrameFeed &feed);

    const QVector<SChosen> &chosen() const { return m_chosen; }
    // "40 frame(s): 12 fit, 3 chosen; refused: too dark: frame 1, frame 2; ..."
    QString summary() const;

private:
    tqm_face::CFaceEngine &m_engine;
    QTextStream &m_progress;
    Viewer m_viewer;
    int m_frames = 0;
    int m_fit = 0;
    QVector<SChosen> m_chosen;
    std::vector<QStringList> m_refused; // frame names, per CFaceQuality::Refusal
    QStringList m_unreadable;           // "name (why)"
};

#endif
