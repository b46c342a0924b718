#ifndef CFACECLIP_H
#define CFACECLIP_H

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

// A short recording made from still photos, as a camera in front of a
// person would give it: 640 x 480 frames of a lit background, dark frames
// (a camera whose exposure is still settling), and photos placed on the
// background that move a little from frame to frame, alone or two side by
// side. Written losslessly (a PNG sequence, or FFV1 video), so that what
// faceterm reads is what was made.
class CFaceClip
{
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr double kFps = 15.0;

    void addDark(int count);
    void addEmpty(int count);
    // count frames of photo, scaled to about half the frame's height and
    // moved by a pixel or two and a percent of size from frame to frame.
    void addFace(const cv::Mat &photo, int count);
    // Two photos side by side.
    void addTwoFaces(const cv::Mat &left, const cv::Mat &right, int count);
    void add(const cv::Mat &frame);

    // The frame addFace makes for its step'th frame.
    static cv::Mat faceFrame(const cv::Mat &photo, int step);

    const std::vector<cv::Mat> &frames() const { return m_frames; }

    // Writes folder/frame-000.png ...; pattern is what --images takes.
    bool writeImages(const QString &folder, QString &pattern, QString &error) const;
    // Writes an FFV1 video (file ending .mkv or .avi).
    bool writeVideo(const QString &file, QString &error) const;
    // Why this build's OpenCV cannot write (nor read) FFV1 videos, empty
    // when it can: they go through its FFmpeg backend.
    static QString videoUnavailable();

private:
    static cv::Mat background();
    static void place(cv::Mat &frame, const cv::Mat &photo, double height, cv::Point2d centre);

    std::vector<cv::Mat> m_frames;
};

#endif
