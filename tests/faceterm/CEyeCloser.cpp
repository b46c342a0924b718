/*
 * Draws a made-up blink over a photo that shows one face. closed detects the face, takes six
 * points per eye from the landmarks and paints a skin-coloured polygon and a lash line onto a
 * copy, so the frame passed in stays as it was. blink puts such drawn frames between open ones,
 * and gives each its own place in the clip as its step.
 */
#include "CEyeCloser.h"

#include "CEyeLandmarks.h"

#include "face_engine/CFaceDetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

cv::Point2d at(const CEyeLandmarks::SPoint &p)
{
    return cv::Point2d(p.x, p.y);
}

cv::Point pixel(const cv::Point2d &p)
{
    return cv::Point(int(std::lround(p.x)), int(std::lround(p.y)));
}

} // namespace

CEyeCloser::CEyeCloser(const tqm_face::CFaceDetector &detector, const CEyeLandmarks &eyes)
    : m_detector(detector)
    , m_eyes(eyes)
{
}

cv::Mat CEyeCloser::closed(const cv::Mat &frame, double depth) const
{
    const tqm_face::CFaceImage image = tqm_face::CFaceImage::fromPixels(
        frame.data, frame.cols, frame.rows, int(frame.step[0]), tqm_face::CFaceImage::Channels::Bgr);
    const std::vector<tqm_face::SFaceBox> boxes = m_detector.detect(image);
    if (boxes.size() != 1)
        return cv::Mat();
    const CEyeLandmarks::SEyes eyes = m_eyes.eyes(image, boxes.front());
    cv::Mat shut = frame.clone();
    for (const auto *eye : {&eyes.left, &eyes.right}) {
        const auto &p = *eye;
        const double width = cv::norm(at(p[3]) - at(p[0]));
        // The lid's skin reaches a little beyond the corners and above the
        // lashes of the open eye.
        const cv::Point2d up(0, -(0.12 * width + 1.5));
        const cv::Point2d out((at(p[0]) - at(p[3])) * 0.12);
        // Each upper lid point slides towards the lower lid point beneath it: from y 100 to y 110,
        // a depth of 0.5 puts the lid's edge at 105 and a depth of 1 at 110, on the lower lid.
        const cv::Point2d lid1 = at(p[1]) + (at(p[5]) - at(p[1])) * depth;
        const cv::Point2d lid2 = at(p[2]) + (at(p[4]) - at(p[2])) * depth;
        const cv::Point2d below = depth >= 1.0 ? cv::Point2d(0, 0.1 * width + 1.0) : cv::Point2d(0, 0);
        const std::vector<cv::Point> skinArea = {
            pixel(at(p[0]) + out),      pixel(at(p[1]) + up),       pixel(at(p[2]) + up),
            pixel(at(p[3]) - out),      pixel(lid2 + below),        pixel(lid1 + below),
        };
        const cv::Point2d centre = (at(p[0]) + at(p[3])) / 2.0;
        // The row is capped at rows - 1, so that an eye near the bottom does not sample below the
        // image.
        const cv::Point sample = pixel(cv::Point2d(centre.x, std::min(double(frame.rows - 1), centre.y + 0.6 * width)));
        const cv::Vec3b skin = frame.at<cv::Vec3b>(sample);
        cv::fillPoly(shut, std::vector<std::vector<cv::Point>>{skinArea}, cv::Scalar(skin[0], skin[1], skin[2]),
                     cv::LINE_AA);
        const std::vector<cv::Point> lashes = {pixel(at(p[0])), pixel(lid1), pixel(lid2), pixel(at(p[3]))};
        cv::polylines(shut, std::vector<std::vector<cv::Point>>{lashes}, false, cv::Scalar(40, 40, 60), 2,
                      cv::LINE_AA);
    }
    return shut;
}

CFaceClip CEyeCloser::blink(const cv::Mat &photo, int lead, const std::vector<double> &depths, int trail) const
{
    CFaceClip clip;
    clip.addFace(photo, lead);
    // The clip's size is read before each add: a clip that holds 8 frames draws the next one at
    // step 8.
    for (double depth : depths)
        clip.add(closed(CFaceClip::faceFrame(photo, int(clip.frames().size())), depth));
    clip.addFace(photo, trail);
    return clip;
}
