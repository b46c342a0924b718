#ifndef TQM_FACE_CFACEQUALITY_H
#define TQM_FACE_CFACEQUALITY_H

#include "CFaceImage.h"
#include "SFace.h"
#include "face_engine_export.h"

#include <string>

namespace tqm_face {

class CFaceEngine;

// Whether a frame is fit to enrol from: exactly one face, large enough, sharp,
// neither too dark nor too bright, and turned to the camera (the nose between
// the eyes, from the five landmarks). Frames that pass are described; their
// quality ranks them, so that enrolment keeps the best.
class FACE_ENGINE_EXPORT CFaceQuality
{
public:
    enum class Refusal { None, NoFace, SeveralFaces, TooSmall, TooDark, TooBright, Blurred, Turned };
    static constexpr int kRefusals = 8;

    // The variance of the face's Laplacian, at a width of 150 pixels, below
    // which a face is blurred; the mean grey level above which it is too
    // bright; how far the nose may be from the eyes' middle, as a share of
    // the distance between the eyes, and the eye line's largest tilt.
    static constexpr double kMinSharpness = 60.0;
    static constexpr double kMaxBrightness = 235.0;
    static constexpr double kMaxYaw = 0.15; // about 25 degrees: the nose's bottom lies about 0.3 of the eye distance in front of the eyes
    static constexpr double kMaxRollDegrees = 20.0;

    struct SJudged
    {
        Refusal refusal = Refusal::NoFace;
        SFace face;            // with Refusal::None: the box and the descriptor
        double sharpness = 0.0;
        double brightness = 0.0;
        double yaw = 0.0;      // nose offset / eye distance
        double quality = 0.0;  // larger is better; with Refusal::None
    };

    // minBrightness: the mean grey level below which a face is too dark.
    CFaceQuality(CFaceEngine &engine, double minBrightness);

    SJudged judge(const CFaceImage &frame) const;
    static std::string refusalText(Refusal refusal);

private:
    CFaceEngine &m_engine;
    double m_minBrightness;
};

} // namespace tqm_face

#endif
