/*
 * Chains detection, alignment and encoding to turn an image into faces with descriptors. An engine
 * comes from create, which checks the models first and reports failure through the error string
 * and a null pointer. describe takes every face it detects, while describeOne insists on a single
 * face of sufficient width and otherwise names a refusal.
 */
#include "face_engine/CFaceEngine.h"

#include <exception>

namespace tqm_face {

// The aligner and the encoder read the models in the initialiser list, so the bytes may be
// released only in the body, after both are built.
CFaceEngine::CFaceEngine(const CFaceSettings &settings, const CFaceModels &models)
    : m_settings(settings)
    , m_models(models)
    , m_detector(settings.upsample)
    , m_aligner(models)
    , m_encoder(models)
{
    // Loaded: the engine keeps the models' names, not their 27 MB.
    m_models.releaseBytes();
}

CFaceEngine::~CFaceEngine() = default;

std::unique_ptr<CFaceEngine> CFaceEngine::create(const CFaceSettings &settings, std::string &error)
{
    return create(settings, CFaceModels::locate(settings.modelsDir), error);
}

std::unique_ptr<CFaceEngine> CFaceEngine::create(const CFaceSettings &settings, const CFaceModels &models,
                                                 std::string &error)
{
    if (!models.isValid()) {
        error = models.error();
        return nullptr;
    }
    // The members' constructors throw when a model does not load; callers get nullptr and a
    // message instead.
    try {
        return std::unique_ptr<CFaceEngine>(new CFaceEngine(settings, models));
    } catch (const std::exception &e) {
        // Checked files that still do not load: a dlib other than the one
        // the checksums were taken with.
        error = "face models in " + models.folder() + " do not load: " + e.what();
        return nullptr;
    }
}

std::vector<SFace> CFaceEngine::describe(const CFaceImage &image)
{
    std::vector<SFace> faces;
    std::vector<SFaceChip> chips;
    // Faces and chips grow in step, so index i means the same face in both and in the descriptors.
    for (const SFaceBox &box : m_detector.detect(image)) {
        faces.push_back({box, CFaceDescriptor()});
        chips.push_back(m_aligner.align(image, box));
    }
    const std::vector<CFaceDescriptor> descriptors = m_encoder.encode(chips);
    for (size_t i = 0; i < faces.size() && i < descriptors.size(); ++i)
        faces[i].descriptor = descriptors[i];
    return faces;
}

CFaceEngine::Refusal CFaceEngine::describeOne(const CFaceImage &image, SFace &face)
{
    const std::vector<SFaceBox> boxes = m_detector.detect(image);
    if (boxes.empty())
        return Refusal::NoFace;
    if (boxes.size() > 1)
        return Refusal::SeveralFaces;
    // Only the width counts, and a face exactly minSize wide passes.
    if (boxes.front().width < m_settings.minSize)
        return Refusal::TooSmall;
    // The refusals above leave face untouched; from here on it is written, even if encoding then
    // fails and NoFace is returned.
    face.box = boxes.front();
    face.descriptor = m_encoder.encode(m_aligner.align(image, face.box));
    return face.descriptor.isValid() ? Refusal::None : Refusal::NoFace;
}

std::string CFaceEngine::refusalText(Refusal refusal, int minSize)
{
    switch (refusal) {
    case Refusal::None:
        return std::string();
    case Refusal::NoFace:
        return "no face found";
    case Refusal::SeveralFaces:
        return "more than one face";
    case Refusal::TooSmall:
        return "the face is smaller than " + std::to_string(minSize) + " pixels (setting face/min_size)";
    }
    return std::string();
}

} // namespace tqm_face
