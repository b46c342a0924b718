#ifndef CEYELANDMARKS_H
#define CEYELANDMARKS_H

#include "face_engine/CFaceImage.h"
#include "face_engine/SFaceBox.h"

#include <QString>

#include <array>
#include <memory>

// The eyes of a detected face from dlib's 68-point landmark model (Debian's
// libdlib-data), for the tests' eye closer: six points around each eye. The
// terminal itself never loads this model (its training data's licence keeps
// it out of a product). One object serves one thread.
class CEyeLandmarks
{
public:
    struct SPoint
    {
        double x = 0;
        double y = 0;
    };
    // Each eye's points in the model's order: the corner towards the image's
    // left, two on the upper lid, the other corner, two on the lower lid;
    // left and right as the image shows them.
    struct SEyes
    {
        std::array<SPoint, 6> left;
        std::array<SPoint, 6> right;
    };

    // Where Debian's libdlib-data puts the model.
    static constexpr const char *kDebianModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

    // Null, with error naming the file, when the model cannot be loaded.
    static std::unique_ptr<CEyeLandmarks> load(const QString &modelFile, QString &error);
    ~CEyeLandmarks();
    CEyeLandmarks(const CEyeLandmarks &) = delete;
    CEyeLandmarks &operator=(const CEyeLandmarks &) = delete;

    SEyes eyes(const tqm_face::CFaceImage &image, const tqm_face::SFaceBox &box) const;
private:
    CEyeLandmarks();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif
