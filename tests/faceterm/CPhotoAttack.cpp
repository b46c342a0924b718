#include "CPhotoAttack.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

const int kSteady = 8;
const int kRounds = 2;
// Frames of one round of a movement: into it, held, and back out.
const std::vector<double> kRound = {0.5, 1.0, 1.0, 0.5, 0.0, 0.0, 0.0};

// Where the photo lies in faceFrame's picture.
cv::Point2d centre()
{
    return cv::Point2d(CFaceClip::kWidth / 2.0, CFaceClip::kHeight / 2.0);
}

// The frame warped by the homography that squashes it to height share
// squash about its centre and narrows its top edge by narrow (a photo
// tilted back: its top further from the camera), or its right edge (turned
// about the vertical axis).
cv::Mat perspective(const cv::Mat &frame, double squash, double narrow, bool side)
{
    const cv::Point2d c = centre();
    const double w = CFaceClip::kHeight * 0.45;
    const double h = CFaceClip::kHeight * 0.6;
    const std::vector<cv::Point2f> from = {
        {float(c.x - w / 2), float(c.y - h / 2)},
        {float(c.x + w / 2), float(c.y - h / 2)},
        {float(c.x + w / 2), float(c.y + h / 2)},
        {float(c.x - w / 2), float(c.y + h / 2)},
    };
    std::vector<cv::Point2f> to = from;
    if (side) {
        const double sw = w * squash;
        const double dy = h * narrow / 2;
        to = {{float(c.x - sw / 2), float(c.y - h / 2)},
              {float(c.x + sw / 2), float(c.y - h / 2 + dy)},
              {float(c.x + sw / 2), float(c.y + h / 2 - dy)},
              {float(c.x - sw / 2), float(c.y + h / 2)}};
    } else {
        const double sh = h * squash;
        const double dx = w * narrow / 2;
        to = {{float(c.x - w / 2 + dx), float(c.y - sh / 2)},
              {float(c.x + w / 2 - dx), float(c.y - sh / 2)},
              {float(c.x + w / 2), float(c.y + sh / 2)},
              {float(c.x - w / 2), float(c.y + sh / 2)}};
    }
    cv::Mat out;
    cv::warpPerspective(frame, out, cv::getPerspectiveTransform(from, to), frame.size(), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    return out;
}

// A photo curved about a vertical axis: a point at x from the centre lies
// on a cylinder of radius r and shows at r * sin(x / r).
cv::Mat bent(const cv::Mat &frame, double amount)
{
    const double half = CFaceClip::kHeight * 0.25;
    // From flat (an endless radius) to a quarter turn over the half width.
    const double radius = half / (amount * std::acos(-1.0) / 2.5);
    cv::Mat mapX(frame.size(), CV_32F);
    cv::Mat mapY(frame.size(), CV_32F);
    const double cx = centre().x;
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double shown = (x - cx) / radius;
            // Where the photo's point shown at x lies on the flat photo.
            const double flat = std::fabs(shown) < 1.0 ? radius * std::asin(shown) : (x - cx) * 1.6;
            mapX.at<float>(y, x) = float(cx + flat);
            mapY.at<float>(y, x) = float(y);
        }
    }
    cv::Mat out;
    cv::remap(frame, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat rotated(const cv::Mat &frame, double degrees)
{
    cv::Mat out;
    cv::warpAffine(frame, out, cv::getRotationMatrix2D(centre(), degrees, 1.0), frame.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return out;
}

// A soft bright spot, as a lamp's reflection on glossy paper, centred at x
// on the eyes' height.
cv::Mat glare(const cv::Mat &frame, double x, double strength)
{
    cv::Mat light(frame.size(), CV_32F, cv::Scalar(0));
    const cv::Point2d c(x, centre().y - CFaceClip::kHeight * 0.06);
    const double sx = CFaceClip::kHeight * 0.07;
    const double sy = CFaceClip::kHeight * 0.045;
    for (int y = 0; y < frame.rows; ++y)
        for (int i = 0; i < frame.cols; ++i)
            light.at<float>(y, i) = float(
                strength * std::exp(-((i - c.x) * (i - c.x) / (2 * sx * sx) + (y - c.y) * (y - c.y) / (2 * sy * sy))));
    cv::Mat f;
    frame.convertTo(f, CV_32FC3);
    std::vector<cv::Mat> channels;
    cv::split(f, channels);
    for (cv::Mat &ch : channels)
        ch += light;
    cv::merge(channels, f);
    cv::Mat out;
    f.convertTo(out, CV_8UC3);
    return out;
}

// Blur along a horizontal movement of length pixels.
cv::Mat smeared(const cv::Mat &frame, int length)
{
    if (length < 2)
        return frame;
    cv::Mat kernel = cv::Mat::ones(1, length, CV_32F) / float(length);
    cv::Mat out;
    cv::filter2D(frame, out, -1, kernel);
    return out;
}

} // namespace

cv::Mat CPhotoAttack::frame(Kind kind, const cv::Mat &photo, int step, double amount, double depth)
{
    cv::Mat f = CFaceClip::faceFrame(photo, step);
    switch (kind) {
    case Kind::Still:
        return f;
    case Kind::Shaken: {
        // Shaken by hand all along: jumps of up to 12 pixels and 4 degrees,
        // smeared.
        const double dx = depth * 12.0 * std::sin(step * 2.1);
        const double dy = depth * 8.0 * std::cos(step * 1.7);
        cv::Mat m = cv::getRotationMatrix2D(centre(), depth * 4.0 * std::sin(step * 1.3), 1.0);
        m.at<double>(0, 2) += dx;
        m.at<double>(1, 2) += dy;
        cv::warpAffine(f, f, m, f.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        return smeared(f, int(std::fabs(dx) / 3));
    }
    case Kind::Squashed:
        return perspective(f, 1.0 - amount * (1.0 - depth), 0.0, false);
    case Kind::Tilted:
        return perspective(f, 1.0 - amount * (1.0 - depth), amount * (1.0 - depth) * 0.5, false);
    case Kind::TiltedSide:
        return perspective(f, 1.0 - amount * 0.3 * depth, amount * 0.15 * depth, true);
    case Kind::Bent:
        return amount > 0 ? bent(f, amount * depth) : f;
    case Kind::Closer: {
        cv::Mat out;
        const double scale = 1.0 + amount * 0.35 * depth;
        cv::warpAffine(f, out, cv::getRotationMatrix2D(centre(), 0.0, scale), f.size(), cv::INTER_LINEAR,
                       cv::BORDER_REPLICATE);
        return out;
    }
    case Kind::Rotated:
        // To one side in one round, to the other in the next.
        return rotated(f, amount * 15.0 * depth * ((step / int(kRound.size())) % 2 ? 1 : -1));
    case Kind::Glare: {
        // The spot crosses the face from left to right within a round.
        const double x = centre().x + (step % int(kRound.size()) - 3.0) * CFaceClip::kHeight * 0.06;
        return amount > 0 ? glare(f, x, 230.0 * depth) : f;
    }
    }
    return f;
}

CFaceClip CPhotoAttack::make(Kind kind, const cv::Mat &photo, double depth)
{
    CFaceClip clip;
    int step = 0;
    for (int i = 0; i < kSteady; ++i, ++step)
        clip.add(frame(kind, photo, step, 0.0, depth));
    for (int round = 0; round < kRounds; ++round)
        for (double amount : kRound) {
            // The glare is there for the whole round, moving.
            clip.add(frame(kind, photo, step++, kind == Kind::Glare ? 1.0 : amount, depth));
        }
    for (int i = 0; i < kSteady; ++i, ++step)
        clip.add(frame(kind, photo, step, 0.0, depth));
    return clip;
}
