/*
 * Locates five landmarks inside a face box with dlib's shape predictor and cuts the face out as an
 * upright RGB chip. Aligning from a box predicts the landmarks first and passes them to the other
 * overload, so a caller that already holds landmarks skips the prediction. The constructor loads
 * the predictor once and later calls share it.
 */
#include "face_engine/CFaceAligner.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <sstream>

namespace tqm_face {

namespace {

// dlib rectangles include their last column and row, hence the - 1: x 10 with width 100 spans 10
// to 109.
dlib::rectangle rectOf(const SFaceBox &box)
{
    return dlib::rectangle(box.x, box.y, box.x + box.width - 1, box.y + box.height - 1);
}

// Wraps the pixels without copying them, so image must outlive the result; bytesPerLine carries
// any padding at the row ends.
cv::Mat matOf(const CFaceImage &image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<unsigned char *>(image.bgr()),
                   size_t(image.bytesPerLine()));
}

} // namespace

struct CFaceAligner::Private
{
    dlib::shape_predictor predictor;
};

CFaceAligner::CFaceAligner(const CFaceModels &models)
    : d(new Private)
{
    // The bytes CFaceModels checked, not the file again.
    std::istringstream in(models.landmarksBytes());
    dlib::deserialize(d->predictor, in);
}

CFaceAligner::~CFaceAligner() = default;

SFaceChip CFaceAligner::align(const CFaceImage &image, const SFaceBox &box) const
{
    return align(image, landmarks(image, box));
}

SFaceLandmarks CFaceAligner::landmarks(const CFaceImage &image, const SFaceBox &box) const
{
    SFaceLandmarks marks;
    marks.box = box;
    if (image.isNull())
        return marks;
    const cv::Mat mat = matOf(image);
    const dlib::cv_image<dlib::bgr_pixel> view(mat);
    const dlib::full_object_detection shape = d->predictor(view, rectOf(box));
    // Bounded by both counts: extra parts of a model cannot overrun points, and absent ones stay
    // at 0.
    for (unsigned long i = 0; i < shape.num_parts() && i < SFaceLandmarks::kParts; ++i)
        marks.points[i] = {double(shape.part(i).x()), double(shape.part(i).y())};
    return marks;
}

SFaceChip CFaceAligner::align(const CFaceImage &image, const SFaceLandmarks &landmarks) const
{
    SFaceChip chip;
    if (image.isNull())
        return chip;
    const cv::Mat mat = matOf(image);
    const dlib::cv_image<dlib::bgr_pixel> view(mat);
    std::vector<dlib::point> parts;
    for (const SFaceLandmarks::SPoint &p : landmarks.points)
        parts.emplace_back(long(p.x), long(p.y));
    const dlib::full_object_detection shape(rectOf(landmarks.box), parts);
    // Cutting the chip out of the blue-green-red image into red-green-blue
    // pixels converts each pixel: the network was trained on RGB.
    dlib::matrix<dlib::rgb_pixel> rgb;
    dlib::extract_image_chip(view, dlib::get_face_chip_details(shape, SFaceChip::kSize, 0.25), rgb);
    chip.rgb.resize(size_t(SFaceChip::kSize) * SFaceChip::kSize * 3);
    std::memcpy(chip.rgb.data(), &rgb(0, 0), chip.rgb.size());
    return chip;
}

} // namespace tqm_face
