#ifndef CEYECLOSER_H
#define CEYECLOSER_H

#include <opencv2/core.hpp>

class CEyeLandmarks;
namespace tqm_face {
class CFaceDetector;
}

// Makes a frame whose face has its eyes shut: each eye, found by the 68
// landmarks, painted over with the skin below it and a dark line for the
// closed lids, as a blink's middle frame shows it.
class CEyeCloser
{
public:
    CEyeCloser(const tqm_face::CFaceDetector &detector, const CEyeLandmarks &eyes);

    // An empty Mat when the frame shows not exactly one face.
    cv::Mat closed(const cv::Mat &frame) const;

private:
    const tqm_face::CFaceDetector &m_detector;
    const CEyeLandmarks &m_eyes;
};

#endif
