#ifndef TQM_FACE_SFACEBOX_H
#define TQM_FACE_SFACEBOX_H

namespace tqm_face {

// Where the detector found a face, in image pixels, and how sure it is
// (larger is surer; about 0 at the detector's own limit).
struct SFaceBox
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double score = 0.0;
};

} // namespace tqm_face

#endif
