#ifndef CBAREDLIBPIPELINE_H
#define CBAREDLIBPIPELINE_H

#include <memory>
#include <string>

// dlib's own dnn_face_recognition_ex pipeline, step by step as the example
// has it (load_image, detector, shape predictor, extract_image_chip, the
// network over the batch of chips): the baseline the engine's time per face
// is measured against.
class CBareDlibPipeline
{
public:
    explicit CBareDlibPipeline(const std::string &modelsFolder);
    ~CBareDlibPipeline();

    // The number of faces described in the photo.
    int describe(const std::string &photo);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
