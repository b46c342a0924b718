/*
 * Turns floats into four bytes each and back by copying their bits, so no value is rounded.
 */
#include "CFaceProbeBytes.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace tqm_service {

std::string CFaceProbeBytes::encode(const std::vector<float> &values)
{
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        quint32 bits = 0;
        std::memcpy(&bits, &values[i], 4);
        // For example, 1.0f has the bits 3F800000 and is written as 3F 80 00 00.
        qToBigEndian(bits, &bytes[i * 4]);
    }
    return bytes;
}

bool CFaceProbeBytes::decode(const std::string &bytes, std::vector<float> &values)
{
    values.clear();
    if (bytes.size() != kBytes)
        return false;
    // The size is 512 here, so the last read, at offset 508, stays inside.
    values.resize(kValues);
    for (int i = 0; i < kValues; ++i) {
        const quint32 bits = qFromBigEndian<quint32>(bytes.data() + i * 4);
        std::memcpy(&values[std::size_t(i)], &bits, 4);
        // One NaN or infinity rejects the whole descriptor.
        if (!std::isfinite(values[std::size_t(i)])) {
            values.clear();
            return false;
        }
    }
    return true;
}

} // namespace tqm_service
