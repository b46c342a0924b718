#ifndef TQM_FACE_CFACEIMAGE_H
#define TQM_FACE_CFACEIMAGE_H

#include "face_engine_export.h"

#include <memory>
#include <string>

namespace tqm_face {

// A picture to look for faces in: 8-bit colour, three bytes a pixel, held in
// blue-green-red order as OpenCV decodes and captures it. Copies share their
// pixels; an image never changes after it is made.
class FACE_ENGINE_EXPORT CFaceImage
{
public:
    enum class Channels { Bgr, Rgb };
    // Why fromFile made no image.
    enum class FileProblem {
        None,
        Missing,     // no such file
        NotReadable, // this account may not read it
        NotAnImage,  // no PNG, JPEG, BMP or GIF picture, or not a file
        TooLarge,    // the header claims more pixels than the product decodes, or the file is too big
        Damaged,     // the header fits, the picture behind it does not decode
    };

    CFaceImage();

    // Copies width x height pixels, rows bytesPerLine apart, in the given
    // channel order (a cv::Mat from a camera or imread is Bgr; a QImage of
    // Format_RGB888 is Rgb). Null when the size is not positive.
    static CFaceImage fromPixels(const unsigned char *data, int width, int height, int bytesPerLine,
                                 Channels order);
    // Reads an image file once and decodes those bytes, only when its header
    // shows a format and size within the limits of every picture from
    // outside (tqm_public::CPictureDecoder); null, with error set to the
    // reason and problem to its kind, when it cannot be read or is refused.
    // bytes receives what was read, for a caller that keeps the file.
    static CFaceImage fromFile(const std::string &path, std::string *error = nullptr,
                               FileProblem *problem = nullptr, std::string *bytes = nullptr);

    bool isNull() const;
    int width() const;
    int height() const;
    // The pixels, blue-green-red, rows bytesPerLine() apart.
    const unsigned char *bgr() const;
    int bytesPerLine() const;

private:
    struct Pixels;
    std::shared_ptr<const Pixels> d;
};

} // namespace tqm_face

#endif
