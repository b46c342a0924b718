/*
 * Loads dlib's two model files once, then for each photo cuts an aligned chip per detected face
 * and runs the network over all chips in one batch. The models stay in Private between calls, so
 * loading is not part of describe()'s time.
 */
#include "CBareDlibPipeline.h"

#include "CFaceNetwork_p.h"

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>

struct CBareDlibPipeline::Private
{
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor sp;
    tqm_face::network::anet_type net;
};

CBareDlibPipeline::CBareDlibPipeline(const std::string &modelsFolder)
    : d(new Private)
{
    // deserialize throws when a file cannot be read, so a constructed object holds both models.
    dlib::deserialize(modelsFolder + "/shape_predictor_5_face_landmarks.dat") >> d->sp;
    dlib::deserialize(modelsFolder + "/dlib_face_recognition_resnet_model_v1.dat") >> d->net;
}

CBareDlibPipeline::~CBareDlibPipeline() = default;

int CBareDlibPipeline::describe(const std::string &photo)
{
    dlib::matrix<dlib::rgb_pixel> img;
    dlib::load_image(img, photo);
    std::vector<dlib::matrix<dlib::rgb_pixel>> faces;
    for (const dlib::rectangle &face : d->detector(img)) {
        const dlib::full_object_detection shape = d->sp(img, face);
        dlib::matrix<dlib::rgb_pixel> chip;
        // The chip is turned upright and scaled to 150 pixels square, the network's input size,
        // with a quarter of padding around the face.
        dlib::extract_image_chip(img, dlib::get_face_chip_details(shape, 150, 0.25), chip);
        faces.push_back(std::move(chip));
    }
    if (faces.empty())
        return 0;
    const std::vector<dlib::matrix<float, 0, 1>> descriptors = d->net(faces);
    return int(descriptors.size());
}
