#ifndef TQM_FACE_SFACELANDMARKS_H
#define TQM_FACE_SFACELANDMARKS_H

#include "SFaceBox.h"

#include <array>

namespace tqm_face {

// The five landmarks of a detected face, in image pixels, in the 5-point
// model's order: the outer and inner corner of the eye on the image's right,
// the outer and inner corner of the eye on the image's left, the bottom of
// the nose.
struct SFaceLandmarks
{
    enum Part { RightOuter, RightInner, LeftOuter, LeftInner, Nose, kParts };

    struct SPoint
    {
        double x = 0;
        double y = 0;
    };

    SFaceBox box;
    std::array<SPoint, kParts> points;
};

} // namespace tqm_face

#endif
