#ifndef TQM_FACE_CFACEENGINE_H
#define TQM_FACE_CFACEENGINE_H

#include "CFaceAligner.h"
#include "CFaceDetector.h"
#include "CFaceEncoder.h"
#include "CFaceImage.h"
#include "CFaceModels.h"
#include "CFaceSettings.h"
#include "SFace.h"
#include "face_engine_export.h"

#include <memory>
#include <string>
#include <vector>

namespace tqm_face {

// The face pipeline in its order: detector, landmarks and alignment, encoder.
// It computes; it does not decide (CFaceMatcher does) nor remember (the store
// does). One engine serves one thread.
class FACE_ENGINE_EXPORT CFaceEngine
{
public:
    // Why a photo cannot be enrolled.
    enum class Refusal { None, NoFace, SeveralFaces, TooSmall };

    // Loads the models of settings.modelsDir; null, with error set to a
    // message that names the folder and the fetch command, when they are
    // missing or not the expected files.
    static std::unique_ptr<CFaceEngine> create(const CFaceSettings &settings, std::string &error);
    // The same with models located already (settings.modelsDir unused): the
    // engine loads the bytes that were checked then, whatever the folder
    // holds now.
    static std::unique_ptr<CFaceEngine> create(const CFaceSettings &settings, const CFaceModels &models,
                                               std::string &error);
    ~CFaceEngine();

    // Every face of image, surest detection first.
    std::vector<SFace> describe(const CFaceImage &image);
    // The one face of an enrolment photo: Refusal::None with face filled, or
    // why not (no face, more than one, or narrower than settings.minSize).
    Refusal describeOne(const CFaceImage &image, SFace &face);
    static std::string refusalText(Refusal refusal, int minSize);

    const std::string &modelTag() const { return m_models.modelTag(); }
    const CFaceSettings &settings() const { return m_settings; }
    const CFaceDetector &detector() const { return m_detector; }
    const CFaceAligner &aligner() const { return m_aligner; }
    CFaceEncoder &encoder() { return m_encoder; }

private:
    CFaceEngine(const CFaceSettings &settings, const CFaceModels &models);

    CFaceSettings m_settings;
    CFaceModels m_models;
    CFaceDetector m_detector;
    CFaceAligner m_aligner;
    CFaceEncoder m_encoder;
};

} // namespace tqm_face

#endif
