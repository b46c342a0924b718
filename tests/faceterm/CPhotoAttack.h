#ifndef CPHOTOATTACK_H
#define CPHOTOATTACK_H

#include "CFaceClip.h"

#include <opencv2/core.hpp>

// Clips of a photo held up to the camera by someone who wants it taken for
// a blinking face: the photo still, shaken, tilted away from the camera and
// back, bent, brought closer, turned in the picture's plane, or with a
// reflection passing over it. Each begins with steady frames, as a person
// holding a photo up would, then does its movement several times.
class CPhotoAttack
{
public:
    enum class Kind {
        Still,
        Shaken,
        Squashed,    // tilted back, seen as a vertical squash alone
        Tilted,      // tilted back in perspective: squashed, its far edge narrower
        TiltedSide,  // turned about its vertical axis, in perspective
        Bent,        // curved about its vertical axis
        Closer,      // brought towards the camera and back
        Rotated,     // turned in the picture's plane
        Glare,       // a reflection passing over the eyes
    };

    // depth: how far the movement goes; for Squashed and Tilted the height
    // left at its deepest (0.6 to 0.95); for the others a factor of their
    // own movement (1 is the ordinary one).
    static CFaceClip make(Kind kind, const cv::Mat &photo, double depth = 1.0);

private:
    // The photo as faceFrame shows it at step, warped as kind at amount
    // (0: not at all, 1: the movement's deepest).
    static cv::Mat frame(Kind kind, const cv::Mat &photo, int step, double amount, double depth);
};

#endif
