#ifndef CFRAMEFEED_H
#define CFRAMEFEED_H

#include "face_engine/CFaceImage.h"

#include <QString>

#include <memory>

// The frames that enrolment and face test look at instead of photos: a
// camera (a device file or an index), a video file, or a numbered image
// sequence (frame-%03d.png, from 0 or 1 on). Each image of a sequence is read
// like a photo, checked from its header first; a video's or camera's frame
// size is checked when it opens, and each frame again.
class CFrameFeed
{
public:
    enum class Kind { Camera, Video, Images };

    CFrameFeed(Kind kind, const QString &name);
    ~CFrameFeed();
    CFrameFeed(const CFrameFeed &) = delete;
    CFrameFeed &operator=(const CFrameFeed &) = delete;

    bool isCamera() const { return m_kind == Kind::Camera; }
    const QString &name() const { return m_name; }

    // False with error set when the source cannot be used.
    bool open(QString &error);
    // The next frame; false at the end (or a camera that gives none). A
    // frame that cannot be used is null, with problem set.
    bool next(tqm_face::CFaceImage &frame, QString &problem);
    // What the last frame is called in messages: the image file, or its
    // number.
    const QString &frameName() const { return m_frameName; }

private:
    struct Private;
    const Kind m_kind;
    const QString m_name;
    QString m_frameName;
    std::unique_ptr<Private> d;
};

#endif
