/*
 * Finds frontal faces with dlib's detector and returns their boxes in pixels of the image passed
 * in, surest first. The image may be enlarged beforehand so that smaller faces reach the
 * detector's window, and the boxes are then scaled back. Calls on one object share the detector's
 * scratch memory, so they must not overlap.
 */
#include "face_engine/CFaceDetector.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/core.hpp>

#include <algorithm>

namespace tqm_face {

struct CFaceDetector::Private
{
    // The detector keeps scratch memory between calls.
    mutable dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    int upsample = 0;
};

CFaceDetector::CFaceDetector(int upsample)
    : d(new Private)
{
    // Each step roughly quadruples the pixels to search, so the cap of 2 bounds the cost at about
    // sixteen times.
    d->upsample = std::clamp(upsample, 0, 2);
}

CFaceDetector::~CFaceDetector() = default;

std::vector<SFaceBox> CFaceDetector::detect(const CFaceImage &image) const
{
    std::vector<SFaceBox> boxes;
    if (image.isNull())
        return boxes;
    const cv::Mat mat(image.height(), image.width(), CV_8UC3, const_cast<unsigned char *>(image.bgr()),
                      size_t(image.bytesPerLine()));
    // The detector's features take the strongest gradient of the three
    // channels, so their order does not matter here.
    const dlib::cv_image<dlib::bgr_pixel> view(mat);
    std::vector<dlib::rect_detection> found;
    double scale = 1.0;
    if (d->upsample == 0) {
        d->detector(view, found);
    } else {
        dlib::array2d<dlib::bgr_pixel> larger;
        dlib::assign_image(larger, view);
        for (int i = 0; i < d->upsample; ++i) {
            dlib::pyramid_up(larger);
            scale *= 2.0;
        }
        d->detector(larger, found);
    }
    std::sort(found.begin(), found.end(), [](const dlib::rect_detection &a, const dlib::rect_detection &b) {
        return a.detection_confidence > b.detection_confidence;
    });
    // Two steps make scale 4, so a left edge at 403 becomes 100. Boxes are not clipped: a face cut
    // by the border may start at a negative x or y.
    for (const dlib::rect_detection &f : found) {
        SFaceBox box;
        box.x = int(f.rect.left() / scale);
        box.y = int(f.rect.top() / scale);
        box.width = int(f.rect.width() / scale);
        box.height = int(f.rect.height() / scale);
        box.score = f.detection_confidence;
        boxes.push_back(box);
    }
    return boxes;
}

} // namespace tqm_face
