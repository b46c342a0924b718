#include "CFaceClip.h"

#include <QDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <cmath>

namespace {

// A camera's settling frames: dark, but not flat black.
const double kDarkLevel = 12.0;

} // namespace

cv::Mat CFaceClip::background()
{
    cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(120, 128, 134));
    // A little texture, so that a frame is not uniform as no camera's is.
    for (int y = 0; y < kHeight; y += 40)
        cv::line(frame, cv::Point(0, y), cv::Point(kWidth, y + 20), cv::Scalar(112, 122, 130), 1);
    return frame;
}

void CFaceClip::place(cv::Mat &frame, const cv::Mat &photo, double height, cv::Point2d centre)
{
    const double scale = height / photo.rows;
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(), scale, scale, cv::INTER_CUBIC);
    const cv::Rect where(int(std::lround(centre.x - scaled.cols / 2.0)), int(std::lround(centre.y - scaled.rows / 2.0)),
                         scaled.cols, scaled.rows);
    const cv::Rect inside = where & cv::Rect(0, 0, frame.cols, frame.rows);
    scaled(cv::Rect(inside.x - where.x, inside.y - where.y, inside.width, inside.height)).copyTo(frame(inside));
}

cv::Mat CFaceClip::faceFrame(const cv::Mat &photo, int step)
{
    cv::Mat frame = background();
    const cv::Point2d centre(kWidth / 2.0 + 2.0 * std::sin(step * 0.7), kHeight / 2.0 + 1.5 * std::cos(step * 0.5));
    place(frame, photo, kHeight * 0.55 * (1.0 + 0.01 * std::sin(step * 0.3)), centre);
    return frame;
}

void CFaceClip::addDark(int count)
{
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = background();
        frame.convertTo(frame, -1, kDarkLevel / 128.0);
        m_frames.push_back(frame);
    }
}

void CFaceClip::addEmpty(int count)
{
    for (int i = 0; i < count; ++i)
        m_frames.push_back(background());
}

void CFaceClip::addFace(const cv::Mat &photo, int count)
{
    for (int i = 0; i < count; ++i)
        m_frames.push_back(faceFrame(photo, int(m_frames.size())));
}

void CFaceClip::addTwoFaces(const cv::Mat &left, const cv::Mat &right, int count)
{
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = background();
        const double shift = 2.0 * std::sin(double(m_frames.size()) * 0.7);
        place(frame, left, kHeight * 0.45, cv::Point2d(kWidth * 0.27 + shift, kHeight / 2.0));
        place(frame, right, kHeight * 0.45, cv::Point2d(kWidth * 0.73 - shift, kHeight / 2.0));
        m_frames.push_back(frame);
    }
}

void CFaceClip::add(const cv::Mat &frame)
{
    m_frames.push_back(frame.clone());
}

bool CFaceClip::writeImages(const QString &folder, QString &pattern, QString &error) const
{
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    pattern = QDir(folder).filePath(QStringLiteral("frame-%03d.png"));
    for (size_t i = 0; i < m_frames.size(); ++i) {
        const QString file = QDir(folder).filePath(QStringLiteral("frame-%1.png").arg(i, 3, 10, QLatin1Char('0')));
        if (!cv::imwrite(file.toStdString(), m_frames[i])) {
            error = QStringLiteral("cannot write %1").arg(file);
            return false;
        }
    }
    return true;
}

QString CFaceClip::videoUnavailable()
{
    if (cv::videoio_registry::hasBackend(cv::CAP_FFMPEG))
        return QString();
    return QStringLiteral("this build's OpenCV has no FFmpeg backend, which FFV1 videos are written and read with");
}

bool CFaceClip::writeVideo(const QString &file, QString &error) const
{
    cv::VideoWriter writer(file.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), kFps,
                           cv::Size(kWidth, kHeight));
    if (!writer.isOpened()) {
        error = QStringLiteral("cannot write the FFV1 video %1").arg(file);
        return false;
    }
    for (const cv::Mat &frame : m_frames)
        writer.write(frame);
    writer.release();
    return true;
}
