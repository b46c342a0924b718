#ifndef TQM_FACE_CFACEMODELS_H
#define TQM_FACE_CFACEMODELS_H

#include "face_match_export.h"

#include <memory>
#include <string>

namespace tqm_face {

// The model files of the engine in one folder: the 5-point landmark model and
// the face recognition network. locate() reads each file once, checks that
// those bytes have the SHA-256 the engine was built for and keeps them: the
// aligner and the encoder load the very bytes that were checked, never the
// file again, so that a file swapped after the check is not what runs. A
// missing, truncated or foreign file stops the engine at start with an error
// that says where it looked and how to get the files.
class FACE_MATCH_EXPORT CFaceModels
{
public:
    static const char *const kLandmarksFile;   // shape_predictor_5_face_landmarks.dat
    static const char *const kRecognitionFile; // dlib_face_recognition_resnet_model_v1.dat

    static CFaceModels locate(const std::string &folder);

    // Reads path once and checks those bytes against expectedSha256 (hex):
    // the bytes, or null with problem set to what is wrong ("missing",
    // "unreadable: ...", "not the expected file (SHA-256 ...)").
    static std::shared_ptr<const std::string> readChecked(const std::string &path, const std::string &expectedSha256,
                                                          std::string &problem);

    bool isValid() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }
    const std::string &folder() const { return m_folder; }
    std::string landmarksPath() const;
    std::string recognitionPath() const;
    // The checked contents of the files; empty unless valid, or once
    // released.
    const std::string &landmarksBytes() const;
    const std::string &recognitionBytes() const;
    // Lets go of the contents once they are loaded (this copy's share: the
    // memory goes when no copy holds it); folder and tag stay.
    void releaseBytes();
    // Names the recognition model; templates of different tags are never
    // compared.
    const std::string &modelTag() const { return m_tag; }

private:
    std::string m_folder;
    std::string m_error;
    std::string m_tag;
    std::shared_ptr<const std::string> m_landmarks;
    std::shared_ptr<const std::string> m_recognition;
};

} // namespace tqm_face

#endif
