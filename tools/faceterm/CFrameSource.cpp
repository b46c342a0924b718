#include "CFrameSource.h"

namespace {

// The platform's own camera interface: V4L2 on Linux, Media Foundation on
// Windows.
#if defined(_WIN32)
const int kCameraApi = cv::CAP_MSMF;
#else
const int kCameraApi = cv::CAP_V4L2;
#endif

} // namespace

CFrameSource::CFrameSource(Kind kind, const QString &name, int width, int height, int fps)
    : m_kind(kind)
    , m_name(name)
    , m_width(width)
    , m_height(height)
    , m_fps(fps)
{
}

CFrameSource::~CFrameSource()
{
    close();
}

bool CFrameSource::open()
{
    close();
    switch (m_kind) {
    case Kind::Camera: {
        bool isIndex = false;
        const int index = m_name.toInt(&isIndex);
        if (isIndex)
            m_capture.open(index, kCameraApi);
        else
            m_capture.open(m_name.toStdString(), kCameraApi);
        if (!m_capture.isOpened())
            return false;
        if (m_width > 0 && m_height > 0) {
            m_capture.set(cv::CAP_PROP_FRAME_WIDTH, m_width);
            m_capture.set(cv::CAP_PROP_FRAME_HEIGHT, m_height);
        }
        if (m_fps > 0)
            m_capture.set(cv::CAP_PROP_FPS, m_fps);
        // One buffer: a read gives the newest frame, not one the driver kept
        // while the last frame was being looked at.
        m_capture.set(cv::CAP_PROP_BUFFERSIZE, 1);
        return true;
    }
    case Kind::Video:
        return m_capture.open(m_name.toStdString(), cv::CAP_FFMPEG);
    case Kind::Images:
        return m_capture.open(m_name.toStdString(), cv::CAP_IMAGES);
    }
    return false;
}

bool CFrameSource::isOpen() const
{
    return m_capture.isOpened();
}

bool CFrameSource::read(cv::Mat &frame)
{
    return m_capture.isOpened() && m_capture.read(frame) && !frame.empty();
}

void CFrameSource::close()
{
    if (m_capture.isOpened())
        m_capture.release();
}
