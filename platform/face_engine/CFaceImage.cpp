#include "face_engine/CFaceImage.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tqm_face {

struct CFaceImage::Pixels
{
    cv::Mat bgr; // CV_8UC3
};

CFaceImage::CFaceImage() = default;

CFaceImage CFaceImage::fromPixels(const unsigned char *data, int width, int height, int bytesPerLine, Channels order)
{
    CFaceImage image;
    if (!data || width <= 0 || height <= 0 || bytesPerLine < width * 3)
        return image;
    const cv::Mat source(height, width, CV_8UC3, const_cast<unsigned char *>(data), size_t(bytesPerLine));
    auto pixels = std::make_shared<Pixels>();
    if (order == Channels::Rgb)
        cv::cvtColor(source, pixels->bgr, cv::COLOR_RGB2BGR);
    else
        pixels->bgr = source.clone();
    image.d = std::move(pixels);
    return image;
}

CFaceImage CFaceImage::fromFile(const std::string &path, std::string *error)
{
    CFaceImage image;
    auto pixels = std::make_shared<Pixels>();
    pixels->bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (pixels->bgr.empty()) {
        if (error)
            *error = "cannot read an image from " + path;
        return image;
    }
    image.d = std::move(pixels);
    return image;
}

bool CFaceImage::isNull() const
{
    return !d;
}

int CFaceImage::width() const
{
    return d ? d->bgr.cols : 0;
}

int CFaceImage::height() const
{
    return d ? d->bgr.rows : 0;
}

const unsigned char *CFaceImage::bgr() const
{
    return d ? d->bgr.ptr<unsigned char>(0) : nullptr;
}

int CFaceImage::bytesPerLine() const
{
    return d ? int(d->bgr.step[0]) : 0;
}

} // namespace tqm_face
