#ifndef SEYESAMPLE_H
#define SEYESAMPLE_H

#include <opencv2/core.hpp>

// What one frame shows of a face for the blink check: its eyes, and the
// face's shape from its five landmarks, each figure in the face's own
// measure (the distance between the eyes of the same frame), so that a face
// nearer the camera or turned in the picture's plane gives the same figures.
struct SEyeSample
{
    bool valid = false;
    // The face mapped onto the standard face (grey), by which the eyes are
    // compared with the same face's open frames.
    cv::Mat face;
    // How open each eye looks (left and right as the image shows them), as
    // CBlinkDetector finds it against the open frames: 1 for as open as
    // they are, falling as the lids cover the eye.
    double left = 0;
    double right = 0;
    // The eye regions hold overexposed pixels (a reflection): what they show
    // says nothing of the lids.
    bool glare = false;

    // The shape: the distance between the eye centres in pixels, the eye
    // line's angle (radians), the nose's drop below the eye line and its
    // offset along it, each eye's width; all but the first two over the
    // distance between the eyes.
    double scale = 0;
    double roll = 0;
    double drop = 0;
    double offset = 0;
    double leftWidth = 0;
    double rightWidth = 0;
};

#endif
