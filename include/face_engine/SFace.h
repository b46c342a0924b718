#ifndef TQM_FACE_SFACE_H
#define TQM_FACE_SFACE_H

#include "CFaceDescriptor.h"
#include "SFaceBox.h"

namespace tqm_face {

// One face of an image: where it is and its descriptor.
struct SFace
{
    SFaceBox box;
    CFaceDescriptor descriptor;
};

} // namespace tqm_face

#endif
