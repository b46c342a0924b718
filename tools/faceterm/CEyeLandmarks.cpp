/*
 * Finds the twelve eye points of a face with dlib's shape predictor and turns them into one
 * openness figure. load() hands out an instance once the model file was found, passed its check,
 * deserialised and proved to have 68 parts; otherwise it returns null with the reason in error.
 * eyes() then runs the predictor inside a face box, and aspectRatio() averages the two eyes'
 * ratios.
 */
#include "CEyeLandmarks.h"

#include "face_engine/CFaceModels.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/core.hpp>

#include <QFileInfo>

#include <cmath>
#include <exception>
#include <sstream>

namespace {

// Where the eyes start in the 68-point layout.
const unsigned long kLeftEye = 36;
const unsigned long kRightEye = 42;

double distance(const CEyeLandmarks::SPoint &a, const CEyeLandmarks::SPoint &b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Lid gap over eye width: points 0 and 3 are the corners, 1 with 5 and 2 with 4 the lid pairs. A
// width of 30 with gaps of 10 and 8 gives 18 / 60 = 0.3. Coinciding corners give 0 instead of a
// division by zero.
double aspectRatioOf(const std::array<CEyeLandmarks::SPoint, 6> &p)
{
    const double width = distance(p[0], p[3]);
    return width > 0 ? (distance(p[1], p[5]) + distance(p[2], p[4])) / (2.0 * width) : 0.0;
}

} // namespace

struct CEyeLandmarks::Private
{
    dlib::shape_predictor predictor;
};

CEyeLandmarks::CEyeLandmarks()
    : d(new Private)
{
}

CEyeLandmarks::~CEyeLandmarks() = default;

std::unique_ptr<CEyeLandmarks> CEyeLandmarks::load(const QString &modelFile, QString &error)
{
    if (!QFileInfo(modelFile).isFile()) {
        error = QStringLiteral("the 68-point landmark model %1 is missing (Debian package libdlib-data; setting "
                               "face/landmarks68_file)")
                    .arg(modelFile);
        return nullptr;
    }
    // Read once and checked; the predictor loads those bytes.
    std::string problem;
    const std::shared_ptr<const std::string> bytes = tqm_face::CFaceModels::readChecked(
        modelFile.toStdString(), tqm_face::CFaceModels::kLandmarks68Sha256, problem);
    if (!bytes) {
        error = QStringLiteral("the 68-point landmark model %1: %2 (setting face/landmarks68_file)")
                    .arg(modelFile, QString::fromStdString(problem));
        return nullptr;
    }
    std::unique_ptr<CEyeLandmarks> eyes(new CEyeLandmarks);
    try {
        std::istringstream in(*bytes);
        dlib::deserialize(eyes->d->predictor, in);
    } catch (const std::exception &e) {
        error = QStringLiteral("the 68-point landmark model %1 does not load: %2")
                    .arg(modelFile, QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
    // A predictor for another layout would deserialise just as well, but eyes() reads parts up to
    // 47.
    if (eyes->d->predictor.num_parts() != 68) {
        error = QStringLiteral("%1 is not a 68-point landmark model").arg(modelFile);
        return nullptr;
    }
    return eyes;
}

CEyeLandmarks::SEyes CEyeLandmarks::eyes(const tqm_face::CFaceImage &image, const tqm_face::SFaceBox &box) const
{
    SEyes eyes;
    if (image.isNull())
        return eyes;
    // Both views wrap the image's own pixels without a copy, so they must not outlive it.
    const cv::Mat mat(image.height(), image.width(), CV_8UC3, const_cast<unsigned char *>(image.bgr()),
                      size_t(image.bytesPerLine()));
    const dlib::cv_image<dlib::bgr_pixel> view(mat);
    // dlib's rectangle includes its right and bottom edges, hence the - 1: x 10 with width 100
    // ends at 109.
    const dlib::rectangle rect(box.x, box.y, box.x + box.width - 1, box.y + box.height - 1);
    const dlib::full_object_detection shape = d->predictor(view, rect);
    for (unsigned long i = 0; i < 6; ++i) {
        eyes.left[i] = {double(shape.part(kLeftEye + i).x()), double(shape.part(kLeftEye + i).y())};
        eyes.right[i] = {double(shape.part(kRightEye + i).x()), double(shape.part(kRightEye + i).y())};
    }
    return eyes;
}

double CEyeLandmarks::aspectRatio(const SEyes &eyes)
{
    return (aspectRatioOf(eyes.left) + aspectRatioOf(eyes.right)) / 2.0;
}
