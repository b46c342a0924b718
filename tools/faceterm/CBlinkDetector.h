#ifndef CBLINKDETECTOR_H
#define CBLINKDETECTOR_H

#include "SEyeSample.h"

#include <deque>

// Notices a blink of one face, frame by frame, against that face's own
// running baseline (the median of its last open frames) rather than fixed
// values, since eyes differ and a camera's angle changes them. Measured from
// the picture, an eye's openness is how alike its region looks to the same
// region of the open frames' standard face. A frame is
// closed when both eyes' openness fell below kClosedRatio of the baseline
// and each eye below kEyeClosedRatio of its own; the blink is complete when
// a later frame is back above kOpenRatio.
//
// A photo held up, tilted, bent or moved changes the whole face's shape or
// size, not only its eyes, so a frame whose shape, size or angle left the
// baseline's by more than the tolerances below, whose face beyond the eyes
// looks different, or whose eyes show a reflection, is no closed frame and cuts a closed stretch it falls into:
// the blink must be closed frames between steady open ones. Such frames
// still join the baseline, so that a face that settled somewhere else is
// followed after a few frames.
class CBlinkDetector
{
public:
    static constexpr double kClosedRatio = 0.75;
    static constexpr double kEyeClosedRatio = 0.85;
    static constexpr double kOpenRatio = 0.9;
    static constexpr int kBaselineFrames = 9;
    // Open frames seen before a closed one can count.
    static constexpr int kMinBaseline = 3;
    // How far a steady face's figures stay from the baseline's: its size
    // (relative), its angle in the picture (radians), and its shape (the
    // nose's drop and offset and the eye widths, over the eyes' distance).
    static constexpr double kScaleTolerance = 0.06;
    static constexpr double kRollTolerance = 0.06;
    static constexpr double kShapeTolerance = 0.035;
    // How alike the face below its eyes stays to its open frames (the
    // normalised correlation of the standard face's nose, mouth and cheeks).
    static constexpr double kSteadyFace = 0.9;

    // prompted: closed frames count only after arm() (the user was asked
    // to blink); else from the start.
    explicit CBlinkDetector(bool prompted = false);

    void add(const SEyeSample &given);
    void arm();
    bool blinked() const { return m_blinked; }
    // The face left: the baseline goes, and the blink seen with it.
    void reset();

    // Whether sample's face differs from the baseline's by more than the
    // tolerances allow.
    static bool moved(const SEyeSample &sample, const SEyeSample &baseline);

private:
    SEyeSample baseline() const;

    const bool m_prompted;
    bool m_armed;
    std::deque<SEyeSample> m_open;
    bool m_closed = false;
    bool m_blinked = false;
};

#endif
