#ifndef TQM_FACE_CFACEENCODER_H
#define TQM_FACE_CFACEENCODER_H

#include "CFaceDescriptor.h"
#include "CFaceModels.h"
#include "SFaceChip.h"
#include "face_engine_export.h"

#include <memory>
#include <vector>

namespace tqm_face {

// Turns face chips into descriptors with dlib's ResNet face recognition
// network. The network is large: one encoder serves one thread, and a batch
// of chips costs less than the same chips one by one.
class FACE_ENGINE_EXPORT CFaceEncoder
{
public:
    // models must be valid.
    explicit CFaceEncoder(const CFaceModels &models);
    ~CFaceEncoder();
    CFaceEncoder(const CFaceEncoder &) = delete;
    CFaceEncoder &operator=(const CFaceEncoder &) = delete;

    CFaceDescriptor encode(const SFaceChip &chip);
    std::vector<CFaceDescriptor> encode(const std::vector<SFaceChip> &chips);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tqm_face

#endif
