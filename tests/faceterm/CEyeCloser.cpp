#include "CEyeCloser.h"

#include "CEyeLandmarks.h"

#include "face_engine/CFaceDetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

CEyeCloser::CEyeCloser(const tqm_face::CFaceDetector &detector, const CEyeLandmarks &eyes)
    : m_detector(detector)
    , m_eyes(eyes)
{
}

cv::Mat CEyeCloser::closed(const cv::Mat &frame) const
{
    const tqm_face::CFaceImage image = tqm_face::CFaceImage::fromPixels(
        frame.data, frame.cols, frame.rows, int(frame.step[0]), tqm_face::CFaceImage::Channels::Bgr);
    const std::vector<tqm_face::SFaceBox> boxes = m_detector.detect(image);
    if (boxes.size() != 1)
        return cv::Mat();
    const CEyeLandmarks::SEyes eyes = m_eyes.eyes(image, boxes.front());
    cv::Mat shut = frame.clone();
    for (const auto *eye : {&eyes.left, &eyes.right}) {
        std::vector<cv::Point> outline;
        for (const CEyeLandmarks::SPoint &p : *eye)
            outline.emplace_back(int(p.x), int(p.y));
        const cv::Rect r = cv::boundingRect(outline);
        const cv::Point centre(r.x + r.width / 2, r.y + r.height / 2);
        const cv::Point below(centre.x, std::min(frame.rows - 1, r.y + r.height + r.width / 3));
        const cv::Vec3b skin = frame.at<cv::Vec3b>(below);
        cv::ellipse(shut, centre, cv::Size(int(r.width * 0.75), int(r.height * 1.6) + 2), 0, 0, 360,
                    cv::Scalar(skin[0], skin[1], skin[2]), cv::FILLED, cv::LINE_AA);
        cv::line(shut, cv::Point(r.x - 2, centre.y + 1), cv::Point(r.x + r.width + 2, centre.y + 1),
                 cv::Scalar(40, 40, 60), 2, cv::LINE_AA);
    }
    return shut;
}
