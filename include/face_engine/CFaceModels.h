#ifndef TQM_FACE_CFACEMODELS_H
#define TQM_FACE_CFACEMODELS_H

#include "face_engine_export.h"

#include <string>

namespace tqm_face {

// The model files of the engine in one folder: the 5-point landmark model and
// the face recognition network. locate() checks that both are there and have
// the SHA-256 the engine was built for, so that a missing, truncated or
// foreign file stops the engine at start with an error that says where it
// looked and how to get the files.
class FACE_ENGINE_EXPORT CFaceModels
{
public:
    static const char *const kLandmarksFile;   // shape_predictor_5_face_landmarks.dat
    static const char *const kRecognitionFile; // dlib_face_recognition_resnet_model_v1.dat

    static CFaceModels locate(const std::string &folder);

    bool isValid() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }
    const std::string &folder() const { return m_folder; }
    std::string landmarksPath() const;
    std::string recognitionPath() const;
    // Names the recognition model; templates of different tags are never
    // compared.
    const std::string &modelTag() const { return m_tag; }

private:
    std::string m_folder;
    std::string m_error;
    std::string m_tag;
};

} // namespace tqm_face

#endif
