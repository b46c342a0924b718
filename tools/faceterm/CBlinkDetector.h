#ifndef CBLINKDETECTOR_H
#define CBLINKDETECTOR_H

#include <deque>

// Notices a blink in the eye aspect ratio of one face, frame by frame,
// against that face's own running baseline rather than a fixed value, since
// eyes differ in shape and a camera's angle changes the ratio: a frame below
// kClosedRatio of the baseline is closed, and the blink is complete when a
// later frame is back above kOpenRatio. The baseline is the median of the
// last open frames, so that closed frames do not pull it down. A still
// photo shifted about keeps its ratio within a few percent and never blinks.
class CBlinkDetector
{
public:
    static constexpr double kClosedRatio = 0.75;
    static constexpr double kOpenRatio = 0.9;
    static constexpr int kBaselineFrames = 9;
    // Open frames seen before a closed one can count.
    static constexpr int kMinBaseline = 3;

    void add(double eyeAspectRatio);
    bool blinked() const { return m_blinked; }
    void reset();

private:
    double baseline() const;

    std::deque<double> m_open;
    bool m_closed = false;
    bool m_blinked = false;
};

#endif
