/*
 * A fixed-size face descriptor that knows whether its values are usable. Wrong-sized input leaves
 * all values zero and the descriptor invalid.
 */
#include "face_engine/CFaceDescriptor.h"

#include <cmath>

namespace tqm_face {

CFaceDescriptor::CFaceDescriptor()
    : m_values{}
    , m_valid(false)
{
}

CFaceDescriptor::CFaceDescriptor(const std::vector<float> &values)
    : m_values{}
    , m_valid(values.size() == size_t(kDimensions))
{
    if (m_valid) {
        for (int i = 0; i < kDimensions; ++i) {
            m_values[size_t(i)] = values[size_t(i)];
            // A single NaN or infinity makes the whole descriptor invalid, though the values are
            // still copied.
            m_valid = m_valid && std::isfinite(values[size_t(i)]);
        }
    }
}

bool CFaceDescriptor::isValid() const
{
    return m_valid;
}

std::vector<float> CFaceDescriptor::toVector() const
{
    return std::vector<float>(m_values.begin(), m_values.end());
}

// Euclidean distance, without a validity check: callers must test isValid first, as an invalid
// descriptor may be all zeros.
double CFaceDescriptor::distance(const CFaceDescriptor &other) const
{
    double sum = 0.0;
    for (int i = 0; i < kDimensions; ++i) {
        const double d = double(m_values[size_t(i)]) - double(other.m_values[size_t(i)]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace tqm_face
