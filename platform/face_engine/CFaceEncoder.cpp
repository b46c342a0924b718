/*
 * Turns aligned face chips into descriptors by running them through a dlib network kept behind a
 * private struct. The constructor fills the network from the recognition model's bytes, so every
 * encode call finds it loaded. The single-chip call wraps its chip in a batch of one, and the
 * batch call does the work.
 */
#include "face_engine/CFaceEncoder.h"

// The only file of the engine that instantiates dlib's network templates.
#include "CFaceNetwork_p.h"

#include <cstring>
#include <sstream>

namespace tqm_face {

struct CFaceEncoder::Private
{
    // Running a dlib network stores layer outputs inside it, so two threads must not encode
    // through one encoder at once.
    network::anet_type net;
};

CFaceEncoder::CFaceEncoder(const CFaceModels &models)
    : d(new Private)
{
    // The bytes CFaceModels checked, not the file again.
    std::istringstream in(models.recognitionBytes());
    dlib::deserialize(d->net, in);
}

// Defaulted here, where Private is complete and can be deleted.
CFaceEncoder::~CFaceEncoder() = default;

CFaceDescriptor CFaceEncoder::encode(const SFaceChip &chip)
{
    const std::vector<CFaceDescriptor> one = encode(std::vector<SFaceChip>{chip});
    return one.empty() ? CFaceDescriptor() : one.front();
}

std::vector<CFaceDescriptor> CFaceEncoder::encode(const std::vector<SFaceChip> &chips)
{
    constexpr size_t kBytes = size_t(SFaceChip::kSize) * SFaceChip::kSize * 3;
    std::vector<dlib::matrix<dlib::rgb_pixel>> inputs;
    std::vector<size_t> which;
    inputs.reserve(chips.size());
    for (size_t i = 0; i < chips.size(); ++i) {
        // A chip of the wrong size keeps its place in the result, with an invalid descriptor.
        if (chips[i].rgb.size() != kBytes)
            continue;
        dlib::matrix<dlib::rgb_pixel> input(SFaceChip::kSize, SFaceChip::kSize);
        // rgb_pixel is three bytes, red first, as the chip's rows are.
        static_assert(sizeof(dlib::rgb_pixel) == 3, "rgb_pixel is packed");
        std::memcpy(&input(0, 0), chips[i].rgb.data(), kBytes);
        inputs.push_back(std::move(input));
        which.push_back(i);
    }
    std::vector<CFaceDescriptor> descriptors(chips.size());
    if (inputs.empty())
        return descriptors;
    const std::vector<dlib::matrix<float, 0, 1>> outputs = d->net(inputs);
    // outputs[k] belongs to chip which[k]: if chip 1 of three was skipped, which is {0, 2} and
    // outputs[1] goes to descriptors[2].
    for (size_t k = 0; k < outputs.size(); ++k) {
        const dlib::matrix<float, 0, 1> &out = outputs[k];
        descriptors[which[k]] = CFaceDescriptor(std::vector<float>(out.begin(), out.end()));
    }
    return descriptors;
}

} // namespace tqm_face
