#ifndef CEYEMEASURE_H
#define CEYEMEASURE_H

#include "SEyeSample.h"

#include "face_engine/CFaceImage.h"
#include "face_engine/SFaceLandmarks.h"

// Measures a face's eyes in one frame from the picture itself, within the
// eye corners of the engine's 5-point landmarks: the face is
// mapped by the affine transform that puts its five landmarks where a
// standard face has them, which undoes a photo's tilt, squash, turn and
// distance; CBlinkDetector then compares each eye region, and the rest of
// the face, with the same face's open frames. The shape figures come from
// the five landmarks.
class CEyeMeasure
{
public:
    static SEyeSample sample(const tqm_face::CFaceImage &image, const tqm_face::SFaceLandmarks &landmarks);

    // The standard face's regions: each eye between its corners with its
    // lids, and the face below the eyes (nose, mouth, cheeks).
    static cv::Rect leftEye();
    static cv::Rect rightEye();
    static cv::Rect lowerFace();

};

#endif
