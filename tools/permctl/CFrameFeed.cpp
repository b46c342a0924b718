/*
 * Delivers frames from three kinds of source through one pair of calls. Cameras and videos go
 * through OpenCV's VideoCapture, while an image sequence is walked by building each file name from
 * a pattern and a running number. open() must succeed before next() is called, as it splits the
 * pattern or starts the capture that next() relies on. Both paths share the index in Private, and
 * OpenCV exceptions are caught and turned into an error text.
 */
#include "CFrameFeed.h"

#include "pub_utility_api/CPictureDecoder.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <exception>

using tqm_face::CFaceImage;
using tqm_public::CPictureDecoder;

namespace {

#if defined(_WIN32)
const int kCameraApi = cv::CAP_MSMF;
#else
const int kCameraApi = cv::CAP_V4L2;
#endif

// The one number of an image sequence's pattern: %d or %0Nd.
const QRegularExpression kNumber(QStringLiteral("%(0[1-9])?d"));

bool tooLarge(double width, double height)
{
    return width > CPictureDecoder::kMaxSide || height > CPictureDecoder::kMaxSide;
}

} // namespace

// Defined here so that the header needs no OpenCV include.
struct CFrameFeed::Private
{
    cv::VideoCapture capture;
    int index = 0;  // the next image of a sequence, or frames read
    int width = 0;  // of the number in the pattern
    QString before; // the pattern around its number
    QString after;
};

CFrameFeed::CFrameFeed(Kind kind, const QString &name)
    : m_kind(kind)
    , m_name(name)
    , d(new Private)
{
}

// Defaulted here rather than in the header, because unique_ptr can delete Private only where its
// type is complete.
CFrameFeed::~CFrameFeed() = default;

bool CFrameFeed::open(QString &error)
{
    if (m_kind == Kind::Images) {
        // The pattern is never handed to a formatter: its number is found
        // here, and any other % is refused.
        const QRegularExpressionMatch number = kNumber.match(m_name);
        // Exactly one percent sign may occur: "a-%d-%d.png" has a match but two signs, and is
        // refused.
        if (!number.hasMatch() || m_name.count(QLatin1Char('%')) != 1) {
            error = QStringLiteral("--images takes a pattern with one number, e.g. frame-%03d.png");
            return false;
        }
        // "%03d" captures "03", which gives width 3 and so "007" for 7; "%d" captures nothing, and
        // width 0 means no padding.
        d->width = number.captured(1).isEmpty() ? 0 : number.captured(1).toInt();
        d->before = m_name.left(number.capturedStart());
        d->after = m_name.mid(number.capturedEnd());
        const auto path = [this](int i) {
            return d->before + QStringLiteral("%1").arg(i, d->width, 10, QLatin1Char('0')) + d->after;
        };
        // Number 0 is tried first; if it is missing the sequence has to start at 1.
        d->index = QFileInfo::exists(path(0)) ? 0 : 1;
        if (!QFileInfo::exists(path(d->index))) {
            error = QStringLiteral("no image %1 (nor one numbered 0)").arg(path(1));
            return false;
        }
        return true;
    }
    try {
        bool isIndex = false;
        // A camera name that is a plain number is a device index, any other a device path. A video
        // called "0" is still opened as a file.
        const int index = m_name.toInt(&isIndex);
        if (m_kind == Kind::Camera && isIndex)
            d->capture.open(index, kCameraApi);
        else
            d->capture.open(m_name.toStdString(), m_kind == Kind::Camera ? kCameraApi : cv::CAP_FFMPEG);
        if (!d->capture.isOpened()) {
            error = QStringLiteral("cannot open %1 %2").arg(isCamera() ? QStringLiteral("camera") : QStringLiteral("video"),
                                                            m_name);
            return false;
        }
        // Asks for a queue of one frame, so that a slow reader gets recent pictures rather than
        // old ones. The result is not checked, as a backend may not support the property.
        if (isCamera())
            d->capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
        const double width = d->capture.get(cv::CAP_PROP_FRAME_WIDTH);
        const double height = d->capture.get(cv::CAP_PROP_FRAME_HEIGHT);
        if (tooLarge(width, height)) {
            error = QStringLiteral("%1 refused: too large: its frames are %2x%3 pixels, at most %4 a side are read")
                        .arg(m_name)
                        .arg(width)
                        .arg(height)
                        .arg(CPictureDecoder::kMaxSide);
            // Closes the source, so that a later next() finds it not opened and returns false.
            d->capture.release();
            return false;
        }
    } catch (const std::exception &e) {
        error = QStringLiteral("cannot open %1: %2").arg(m_name, QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

bool CFrameFeed::next(CFaceImage &frame, QString &problem)
{
    // Cleared first, so that a frame refused below is null and does not show the previous picture.
    frame = CFaceImage();
    problem.clear();
    if (m_kind == Kind::Images) {
        const QString path = d->before + QStringLiteral("%1").arg(d->index, d->width, 10, QLatin1Char('0')) + d->after;
        // The first missing number ends the sequence: with images 1, 2 and 4, the last one read is
        // 2.
        if (!QFileInfo::exists(path))
            return false;
        // Moved on before the image is read, so an unreadable file is reported once and the next
        // call goes to its successor.
        ++d->index;
        m_frameName = QFileInfo(path).fileName();
        std::string error;
        frame = CFaceImage::fromFile(path.toStdString(), &error);
        problem = QString::fromStdString(error);
        return true;
    }
    cv::Mat mat;
    try {
        if (!d->capture.isOpened() || !d->capture.read(mat) || mat.empty())
            return false;
    } catch (const std::exception &e) {
        problem = QString::fromLocal8Bit(e.what());
        return false;
    }
    // Raised before use, so the first frame is "frame 1"; refused frames use up a number too.
    m_frameName = QStringLiteral("frame %1").arg(++d->index);
    // The type is tested before the pixels are passed on, because they are described as three
    // bytes each. The row length comes from step, since rows may be padded.
    if (mat.type() != CV_8UC3)
        problem = QStringLiteral("not a colour frame");
    else if (tooLarge(mat.cols, mat.rows))
        problem = QStringLiteral("too large: %1x%2 pixels").arg(mat.cols).arg(mat.rows);
    else
        frame = CFaceImage::fromPixels(mat.data, mat.cols, mat.rows, int(mat.step[0]), CFaceImage::Channels::Bgr);
    return true;
}
