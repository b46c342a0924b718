#include "CEyeMeasure.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

using tqm_face::CFaceImage;
using tqm_face::SFaceLandmarks;

namespace {

using Point = SFaceLandmarks::SPoint;

// The standard face: where the five landmarks of a face looking straight at
// the camera lie on a square of kFace pixels (eye corners on one line, the
// eyes one eye width apart, the nose's bottom 1.5 eye widths below).
const int kFace = 128;
const double kEyeY = 48;
const double kEyeWidth = 24;
const double kOuterLeftX = 28;
const double kNoseY = 84;
// How far above and below the corners' line an eye region reaches, in the
// standard face's pixels: lids and lashes, not the brow.
const int kEyeHalfHeight = 9;
// A grey level this bright is a reflection, not skin or eye.
const int kOverexposed = 250;
// An eye region with more overexposed pixels than this share has no
// openness worth reading.
const double kGlareShare = 0.02;

double distance(const Point &a, const Point &b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

Point middle(const Point &a, const Point &b)
{
    return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

// The least-squares affine transform from the face's landmarks to the
// standard face's: six unknowns from ten equations.
cv::Mat toStandard(const SFaceLandmarks &landmarks)
{
    const double standard[SFaceLandmarks::kParts][2] = {
        {kOuterLeftX + 3 * kEyeWidth, kEyeY}, // RightOuter
        {kOuterLeftX + 2 * kEyeWidth, kEyeY}, // RightInner
        {kOuterLeftX, kEyeY},                 // LeftOuter
        {kOuterLeftX + kEyeWidth, kEyeY},     // LeftInner
        {kFace / 2.0, kNoseY},                // Nose
    };
    cv::Mat a = cv::Mat::zeros(2 * SFaceLandmarks::kParts, 6, CV_64F);
    cv::Mat b(2 * SFaceLandmarks::kParts, 1, CV_64F);
    for (int i = 0; i < SFaceLandmarks::kParts; ++i) {
        const Point &p = landmarks.points[size_t(i)];
        for (int row = 0; row < 2; ++row) {
            a.at<double>(2 * i + row, 3 * row) = p.x;
            a.at<double>(2 * i + row, 3 * row + 1) = p.y;
            a.at<double>(2 * i + row, 3 * row + 2) = 1.0;
            b.at<double>(2 * i + row) = standard[i][row];
        }
    }
    cv::Mat m;
    cv::solve(a, b, m, cv::DECOMP_SVD);
    return m.reshape(1, 2);
}

bool overexposed(const cv::Mat &region)
{
    return double(cv::countNonZero(region >= kOverexposed)) > kGlareShare * double(region.total());
}

} // namespace

SEyeSample CEyeMeasure::sample(const CFaceImage &image, const SFaceLandmarks &landmarks)
{
    SEyeSample s;
    const auto &p = landmarks.points;
    const Point left = middle(p[SFaceLandmarks::LeftOuter], p[SFaceLandmarks::LeftInner]);
    const Point right = middle(p[SFaceLandmarks::RightOuter], p[SFaceLandmarks::RightInner]);
    s.scale = distance(left, right);
    if (image.isNull() || s.scale < 1.0)
        return s;
    // The eye line's direction, and the nose against it.
    const double ux = (right.x - left.x) / s.scale;
    const double uy = (right.y - left.y) / s.scale;
    const Point centre = middle(left, right);
    const Point &nose = p[SFaceLandmarks::Nose];
    s.roll = std::atan2(uy, ux);
    s.offset = ((nose.x - centre.x) * ux + (nose.y - centre.y) * uy) / s.scale;
    s.drop = ((nose.y - centre.y) * ux - (nose.x - centre.x) * uy) / s.scale;
    s.leftWidth = distance(p[SFaceLandmarks::LeftOuter], p[SFaceLandmarks::LeftInner]) / s.scale;
    s.rightWidth = distance(p[SFaceLandmarks::RightOuter], p[SFaceLandmarks::RightInner]) / s.scale;

    const cv::Mat bgr(image.height(), image.width(), CV_8UC3, const_cast<unsigned char *>(image.bgr()),
                      size_t(image.bytesPerLine()));
    // Only the face's neighbourhood is converted and mapped.
    const cv::Rect around = cv::Rect(landmarks.box.x - landmarks.box.width / 2, landmarks.box.y - landmarks.box.height / 2,
                                     landmarks.box.width * 2, landmarks.box.height * 2)
        & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (around.empty())
        return s;
    cv::Mat grey;
    cv::cvtColor(bgr(around), grey, cv::COLOR_BGR2GRAY);
    SFaceLandmarks local = landmarks;
    for (Point &q : local.points) {
        q.x -= around.x;
        q.y -= around.y;
    }
    cv::Mat face;
    cv::warpAffine(grey, face, toStandard(local), cv::Size(kFace, kFace), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    s.glare = overexposed(face(leftEye())) || overexposed(face(rightEye()));
    s.face = face;
    s.valid = true;
    return s;
}

cv::Rect CEyeMeasure::leftEye()
{
    return cv::Rect(int(kOuterLeftX) - 2, int(kEyeY) - kEyeHalfHeight, int(kEyeWidth) + 4, 2 * kEyeHalfHeight + 1);
}

cv::Rect CEyeMeasure::rightEye()
{
    return leftEye() + cv::Point(int(2 * kEyeWidth), 0);
}

cv::Rect CEyeMeasure::lowerFace()
{
    const int top = int(kEyeY) + kEyeHalfHeight + 3;
    return cv::Rect(int(kOuterLeftX), top, int(3 * kEyeWidth), kFace - 6 - top);
}
