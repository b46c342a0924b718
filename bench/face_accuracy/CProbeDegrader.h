#ifndef CPROBEDEGRADER_H
#define CPROBEDEGRADER_H

#include <opencv2/core.hpp>

#include <QString>
#include <QVector>

// The ways a probe photo is made worse for the degraded rows, each as a
// camera would spoil it: out of focus, sensor noise, a dark room, a heavily
// compressed stream, a tilted head, a face far from the camera.
class CProbeDegrader
{
public:
    enum class Kind { Blur, Noise, Dark, Jpeg10, Tilt25, Face70 };
    static QVector<Kind> kinds();
    static QString name(Kind kind);
    // face: the width of the clean photo's detected face, for Face70.
    static cv::Mat apply(Kind kind, const cv::Mat &bgr, int faceWidth, unsigned seed);
};

#endif
