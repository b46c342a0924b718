/*
 * Loads a 68-point landmark model once its SHA-256 matches the one given at build time, and reads
 * the points around both eyes from it. The constructor is private, so callers get an object from
 * load alone, which returns null and sets error at the first step that fails. eyes then runs the
 * predictor inside the detected face's box.
 */
#include "CEyeLandmarks.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/core.hpp>

#include <QCryptographicHash>
#include <QFile>

#include <cmath>
#include <exception>
#include <sstream>

namespace {

// Where the eyes start in the 68-point layout.
const unsigned long kLeftEye = 36;
const unsigned long kRightEye = 42;

} // namespace

struct CEyeLandmarks::Private
{
    dlib::shape_predictor predictor;
};

CEyeLandmarks::CEyeLandmarks()
    : d(new Private)
{
}

// Defined here, where Private is complete, since unique_ptr needs the whole type to delete it.
CEyeLandmarks::~CEyeLandmarks() = default;

std::unique_ptr<CEyeLandmarks> CEyeLandmarks::load(const QString &modelFile, QString &error)
{
    // Read once: the bytes checked are the bytes loaded.
    QFile file(modelFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the 68-point landmark model %1 is missing (Debian package libdlib-data)")
                    .arg(modelFile);
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    // toHex writes lower-case digits, so the build's value has to be lower case too.
    if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != BI_LANDMARKS68_SHA256) {
        error = QStringLiteral("the 68-point landmark model %1 is not the file of Debian's libdlib-data (its SHA-256 "
                               "differs)")
                    .arg(modelFile);
        return nullptr;
    }
    std::unique_ptr<CEyeLandmarks> eyes(new CEyeLandmarks);
    try {
        std::istringstream in(bytes.toStdString());
        dlib::deserialize(eyes->d->predictor, in);
    } catch (const std::exception &e) {
        error = QStringLiteral("the 68-point landmark model %1 does not load: %2")
                    .arg(modelFile, QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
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
    // The Mat borrows the image's pixels without a copy, so image must outlive it; the const_cast
    // is there because the constructor takes a plain pointer.
    const cv::Mat mat(image.height(), image.width(), CV_8UC3, const_cast<unsigned char *>(image.bgr()),
                      size_t(image.bytesPerLine()));
    const dlib::cv_image<dlib::bgr_pixel> view(mat);
    // dlib's rectangle includes its last column and row: x 10 with width 100 ends at 109.
    const dlib::rectangle rect(box.x, box.y, box.x + box.width - 1, box.y + box.height - 1);
    const dlib::full_object_detection shape = d->predictor(view, rect);
    for (unsigned long i = 0; i < 6; ++i) {
        eyes.left[i] = {double(shape.part(kLeftEye + i).x()), double(shape.part(kLeftEye + i).y())};
        eyes.right[i] = {double(shape.part(kRightEye + i).x()), double(shape.part(kRightEye + i).y())};
    }
    return eyes;
}
