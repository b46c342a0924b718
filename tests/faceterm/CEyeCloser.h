#ifndef CEYECLOSER_H
#define CEYECLOSER_H

#include "CFaceClip.h"

#include <opencv2/core.hpp>

#include <vector>

class CEyeLandmarks;
namespace tqm_face {
class CFaceDetector;
}

// Makes the frames of a blink: each eye, found by the 68 landmarks (a test
// tool here, independent of the check's own measure), covered from its
// upper lid down by skin sampled below the eye, to a share of its opening,
// with a dark line for the lid's lashes, as a blink's frames show it.
class CEyeCloser
{
public:
    CEyeCloser(const tqm_face::CFaceDetector &detector, const CEyeLandmarks &eyes);

    // depth: the share of the opening covered, 1 for shut. An empty Mat
    // when the frame shows not exactly one face.
    cv::Mat closed(const cv::Mat &frame, double depth = 1.0) const;

    // A clip of photo: lead open frames, a blink whose frames close the
    // eyes as far as depths say, then trail open frames; the face moves as
    // faceFrame moves it.
    CFaceClip blink(const cv::Mat &photo, int lead, const std::vector<double> &depths, int trail) const;

private:
    const tqm_face::CFaceDetector &m_detector;
    const CEyeLandmarks &m_eyes;
};

#endif
