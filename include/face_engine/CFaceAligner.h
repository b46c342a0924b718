#ifndef TQM_FACE_CFACEALIGNER_H
#define TQM_FACE_CFACEALIGNER_H

#include "CFaceImage.h"
#include "CFaceModels.h"
#include "SFaceBox.h"
#include "SFaceChip.h"
#include "face_engine_export.h"

#include <memory>
#include <vector>

namespace tqm_face {

// Places the five landmarks (eye corners and nose) in a detected face and
// cuts out the face chip the encoder was trained on: 150 pixels, padding
// 0.25, eyes level. One aligner serves one thread.
class FACE_ENGINE_EXPORT CFaceAligner
{
public:
    // models must be valid.
    explicit CFaceAligner(const CFaceModels &models);
    ~CFaceAligner();
    CFaceAligner(const CFaceAligner &) = delete;
    CFaceAligner &operator=(const CFaceAligner &) = delete;

    SFaceChip align(const CFaceImage &image, const SFaceBox &box) const;

    // The five landmarks in image pixels, in the model's order: the two
    // corners of one eye (outer, inner), of the other (outer, inner), and
    // the bottom of the nose; empty for a null image.
    struct SPoint
    {
        double x = 0.0;
        double y = 0.0;
    };
    std::vector<SPoint> landmarks(const CFaceImage &image, const SFaceBox &box) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tqm_face

#endif
