#ifndef TQM_FACE_SFACECHIP_H
#define TQM_FACE_SFACECHIP_H

#include <vector>

namespace tqm_face {

// A face cut out of an image, rotated and scaled so that the eyes and nose
// sit where the encoder expects them: kSize x kSize pixels, red-green-blue.
struct SFaceChip
{
    static constexpr int kSize = 150;
    std::vector<unsigned char> rgb; // kSize * kSize * 3 bytes, row by row
};

} // namespace tqm_face

#endif
