#ifndef TQM_SERVICE_CFACEPROBEBYTES_H
#define TQM_SERVICE_CFACEPROBEBYTES_H

#include "perm_mng_service_export.h"

#include <string>
#include <vector>

namespace tqm_service {

// A face descriptor as a face terminal sends it to the permission daemon:
// kValues floats, each as its IEEE 754 bits in big-endian order, so that
// both ends read the same numbers whatever their byte order.
class PERM_MNG_SERVICE_EXPORT CFaceProbeBytes
{
public:
    static constexpr int kValues = 128;
    static constexpr std::size_t kBytes = kValues * 4;

    static std::string encode(const std::vector<float> &values);
    // False unless bytes hold exactly kValues finite numbers.
    static bool decode(const std::string &bytes, std::vector<float> &values);
};

} // namespace tqm_service

#endif
