#ifndef TQM_FACE_CFACEDETECTOR_H
#define TQM_FACE_CFACEDETECTOR_H

#include "CFaceImage.h"
#include "SFaceBox.h"
#include "face_engine_export.h"

#include <memory>
#include <vector>

namespace tqm_face {

// Finds frontal faces with dlib's HOG detector, which needs no model file.
// It sees faces from about 80 pixels wide; each upsampling step halves that
// and costs about four times the time. One detector serves one thread.
class FACE_ENGINE_EXPORT CFaceDetector
{
public:
    explicit CFaceDetector(int upsample = 0);
    ~CFaceDetector();
    CFaceDetector(const CFaceDetector &) = delete;
    CFaceDetector &operator=(const CFaceDetector &) = delete;

    // The faces of image, surest first.
    std::vector<SFaceBox> detect(const CFaceImage &image) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tqm_face

#endif
