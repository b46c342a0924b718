/*
 * Makes one spoiled copy of a clean photo per call, leaving the input untouched. Only the noise
 * depends on the seed, and only the small face on the face width; the tilted copy alone comes back
 * larger than the photo.
 */
#include "CProbeDegrader.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

QVector<CProbeDegrader::Kind> CProbeDegrader::kinds()
{
    return {Kind::Blur, Kind::Noise, Kind::Dark, Kind::Jpeg10, Kind::Tilt25, Kind::Face70};
}

QString CProbeDegrader::name(Kind kind)
{
    switch (kind) {
    case Kind::Blur:
        return QStringLiteral("blur (Gaussian, sigma 2)");
    case Kind::Noise:
        return QStringLiteral("noise (Gaussian, sigma 20)");
    case Kind::Dark:
        return QStringLiteral("dark (30% brightness)");
    case Kind::Jpeg10:
        return QStringLiteral("JPEG quality 10");
    case Kind::Tilt25:
        return QStringLiteral("tilt 25 degrees");
    case Kind::Face70:
        return QStringLiteral("70-pixel face");
    }
    return QString();
}

cv::Mat CProbeDegrader::apply(Kind kind, const cv::Mat &bgr, int faceWidth, unsigned seed)
{
    cv::Mat out;
    switch (kind) {
    case Kind::Blur:
        // An empty kernel size lets OpenCV derive it from the sigma.
        cv::GaussianBlur(bgr, out, cv::Size(0, 0), 2.0);
        break;
    case Kind::Noise: {
        cv::Mat noise(bgr.size(), CV_16SC3);
        // Seeded for each call, so the same seed and photo size repeat the same noise.
        cv::RNG rng(seed);
        rng.fill(noise, cv::RNG::NORMAL, 0, 20);
        cv::Mat wide;
        // Noise has negative values and sums can leave 0 to 255, so the addition is done in signed
        // 16 bits; converting back clamps, as 250 + 20 = 270 becomes 255.
        bgr.convertTo(wide, CV_16SC3);
        cv::add(wide, noise, wide);
        wide.convertTo(out, CV_8UC3);
        break;
    }
    case Kind::Dark:
        // -1 keeps the pixel type; a value of 200 becomes 60.
        bgr.convertTo(out, -1, 0.3, 0);
        break;
    case Kind::Jpeg10: {
        std::vector<unsigned char> encoded;
        cv::imencode(".jpg", bgr, encoded, {cv::IMWRITE_JPEG_QUALITY, 10});
        out = cv::imdecode(encoded, cv::IMREAD_COLOR);
        break;
    }
    case Kind::Tilt25: {
        // On a larger canvas, so that the turned face is not cut off.
        cv::Mat canvas;
        // A photo 400 pixels wide gets 100 more on each side; the border repeats the edge pixels,
        // so no hard black frame appears.
        const int pad = bgr.cols / 4;
        cv::copyMakeBorder(bgr, canvas, pad, pad, pad, pad, cv::BORDER_REPLICATE);
        const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(canvas.cols / 2.0f, canvas.rows / 2.0f), 25.0, 1.0);
        cv::warpAffine(canvas, out, turn, canvas.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        break;
    }
    case Kind::Face70: {
        // A face 200 pixels wide gives a scale of 0.35, so an 800x600 photo shrinks to 280x210 and
        // lands at (260, 195). The lower bound of 1 prevents a division by zero.
        const double scale = 70.0 / std::max(1, faceWidth);
        cv::Mat small;
        cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
        // Placed in a grey frame as big as the clean photo, as a face far off
        // in a camera picture.
        out = cv::Mat(bgr.size(), bgr.type(), cv::Scalar(128, 128, 128));
        // The region shares out's pixels and matches small in size and type, so copyTo writes
        // straight into the frame.
        small.copyTo(out(cv::Rect((out.cols - small.cols) / 2, (out.rows - small.rows) / 2, small.cols, small.rows)));
        break;
    }
    }
    return out;
}
