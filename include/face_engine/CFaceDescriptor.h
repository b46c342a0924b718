#ifndef TQM_FACE_CFACEDESCRIPTOR_H
#define TQM_FACE_CFACEDESCRIPTOR_H

#include "face_match_export.h"

#include <array>
#include <vector>

namespace tqm_face {

// What the encoder makes of a face: a point in a 128-dimension space where
// photos of one person lie close together. Two descriptors of one model are
// compared by their Euclidean distance; the model was trained so that 0.6
// separates people.
class FACE_MATCH_EXPORT CFaceDescriptor
{
public:
    static constexpr int kDimensions = 128;

    CFaceDescriptor();
    // Invalid unless values holds exactly kDimensions numbers.
    explicit CFaceDescriptor(const std::vector<float> &values);

    bool isValid() const;
    std::vector<float> toVector() const;
    // The kDimensions values, for the matcher's matrix.
    const float *data() const { return m_values.data(); }
    double distance(const CFaceDescriptor &other) const;

private:
    std::array<float, kDimensions> m_values;
    bool m_valid;
};

} // namespace tqm_face

#endif
