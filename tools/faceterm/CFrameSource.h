#ifndef CFRAMESOURCE_H
#define CFRAMESOURCE_H

#include <QString>

#include <opencv2/videoio.hpp>

// Where faceterm's frames come from, through OpenCV's VideoCapture: a
// camera (V4L2 on Linux: a device file such as /dev/video0, or an index), a
// video file, or an image sequence (a pattern such as frame-%03d.png). A
// file is a recording: it plays from its first frame each time it is
// opened, one frame per read, as fast as the reader takes them; a camera
// gives its newest frame.
class CFrameSource
{
public:
    enum class Kind { Camera, Video, Images };

    // width, height and fps ask a camera for a mode (0: its own choice).
    CFrameSource(Kind kind, const QString &name, int width = 0, int height = 0, int fps = 0);
    ~CFrameSource();
    CFrameSource(const CFrameSource &) = delete;
    CFrameSource &operator=(const CFrameSource &) = delete;

    bool isCamera() const { return m_kind == Kind::Camera; }
    // The device or file, as the answers' texts name it.
    const QString &name() const { return m_name; }

    bool open();
    bool isOpen() const;
    // False when there is no frame: the end of a file, or a camera that
    // gave none within its read timeout.
    bool read(cv::Mat &frame);
    void close();

private:
    const Kind m_kind;
    const QString m_name;
    const int m_width;
    const int m_height;
    const int m_fps;
    cv::VideoCapture m_capture;
};

#endif
