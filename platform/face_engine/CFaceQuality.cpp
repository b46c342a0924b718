/*
 * Judges whether a camera frame shows one face good enough to use, and scores it. judge goes
 * through count, size, light, sharpness and pose in that order and stops at the first failure, so
 * the descriptor is computed only for a face that passed them all. The measurements taken up to
 * that point stay in the result beside the refusal.
 */
#include "face_engine/CFaceQuality.h"

#include "face_engine/CFaceEngine.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tqm_face {

namespace {

const int kMeasureWidth = 150;
const double kPi = 3.14159265358979323846;

} // namespace

CFaceQuality::CFaceQuality(CFaceEngine &engine, double minBrightness)
    : m_engine(engine)
    , m_minBrightness(minBrightness)
{
}

CFaceQuality::SJudged CFaceQuality::judge(const CFaceImage &frame) const
{
    SJudged judged;
    const std::vector<SFaceBox> boxes = m_engine.detector().detect(frame);
    if (boxes.empty())
        return judged;
    if (boxes.size() > 1) {
        judged.refusal = Refusal::SeveralFaces;
        return judged;
    }
    const SFaceBox &box = boxes.front();
    if (box.width < m_engine.settings().minSize) {
        judged.refusal = Refusal::TooSmall;
        return judged;
    }
    // Sharpness and light of the face itself, at one size, so that a large
    // face is not sharper for being large.
    const cv::Mat image(frame.height(), frame.width(), CV_8UC3, const_cast<unsigned char *>(frame.bgr()),
                        size_t(frame.bytesPerLine()));
    // A detected box may reach over the frame's edge, and OpenCV throws on a region outside the
    // image. A box at x = -10 and 100 wide is cut to x = 0 and 90 wide.
    const cv::Rect inside = cv::Rect(box.x, box.y, box.width, box.height) & cv::Rect(0, 0, frame.width(), frame.height());
    if (inside.empty())
        return judged;
    cv::Mat grey;
    cv::cvtColor(image(inside), grey, cv::COLOR_BGR2GRAY);
    // The height follows the face's proportions: 200x240 becomes 150x180. The lower bound of 1
    // keeps a very flat region from getting height 0.
    cv::resize(grey, grey, cv::Size(kMeasureWidth, std::max(1, inside.height * kMeasureWidth / inside.width)), 0, 0,
               cv::INTER_AREA);
    judged.brightness = cv::mean(grey)[0];
    cv::Mat edges;
    // The result needs a signed type, as the Laplacian is negative on one side of an edge and 8
    // bits would clip it.
    cv::Laplacian(grey, edges, CV_64F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(edges, mean, deviation);
    // Sharpness is the variance of the Laplacian: the more strong edges, the larger it gets.
    judged.sharpness = deviation[0] * deviation[0];
    if (judged.brightness < m_minBrightness) {
        judged.refusal = Refusal::TooDark;
        return judged;
    }
    if (judged.brightness > kMaxBrightness) {
        judged.refusal = Refusal::TooBright;
        return judged;
    }
    if (judged.sharpness < kMinSharpness) {
        judged.refusal = Refusal::Blurred;
        return judged;
    }
    if (frame.isNull())
        return judged;
    const SFaceLandmarks marks = m_engine.aligner().landmarks(frame, box);
    const auto &p = marks.points;
    // Points 0 and 1 are the corners of one eye, 2 and 3 those of the other, and 4 is the nose.
    const double leftX = (p[0].x + p[1].x) / 2, leftY = (p[0].y + p[1].y) / 2;
    const double rightX = (p[2].x + p[3].x) / 2, rightY = (p[2].y + p[3].y) / 2;
    const double eyes = std::hypot(rightX - leftX, rightY - leftY);
    // The nose's offset from the eyes' middle along the eye line.
    const double alongX = (rightX - leftX) / std::max(eyes, 1e-9), alongY = (rightY - leftY) / std::max(eyes, 1e-9);
    // A ratio, not an angle: with eyes at x = 40 and 100 on a level line and the nose at x = 79,
    // the offset is 9 and yaw is 9 / 60 = 0.15. Dividing by the eye distance makes it independent
    // of face size.
    judged.yaw = std::abs((p[4].x - (leftX + rightX) / 2) * alongX + (p[4].y - (leftY + rightY) / 2) * alongY)
        / std::max(eyes, 1e-9);
    const double roll = std::abs(std::atan2(rightY - leftY, rightX - leftX) * 180.0 / kPi);
    // The eye line may point either way, so 175 degrees counts as a tilt of 5.
    if (judged.yaw > kMaxYaw || std::min(roll, 180.0 - roll) > kMaxRollDegrees) {
        judged.refusal = Refusal::Turned;
        return judged;
    }
    judged.face.box = box;
    // Aligns from the landmarks already found, which saves a second search.
    judged.face.descriptor = m_engine.encoder().encode(m_engine.aligner().align(frame, marks));
    if (!judged.face.descriptor.isValid())
        return judged;
    // The logarithm damps sharpness: going from 100 to 200 lifts its factor from about 4.6 to 5.3,
    // while double the width doubles the quality.
    judged.refusal = Refusal::None;
    // Sharper, larger and more frontal is better.
    judged.quality = std::log1p(judged.sharpness) * box.width * (1.0 - judged.yaw);
    return judged;
}

std::string CFaceQuality::refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return std::string();
    case Refusal::NoFace:
        return "no face";
    case Refusal::SeveralFaces:
        return "more than one face";
    case Refusal::TooSmall:
        return "face too small";
    case Refusal::TooDark:
        return "too dark";
    case Refusal::TooBright:
        return "too bright";
    case Refusal::Blurred:
        return "blurred";
    case Refusal::Turned:
        return "not facing the camera";
    }
    return std::string();
}

} // namespace tqm_face
