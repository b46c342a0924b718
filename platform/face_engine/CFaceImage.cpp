/*
 * Holds a picture as 8-bit BGR pixels, built either from raw memory or from a file. fromFile reads
 * a bounded number of bytes, lets CPictureDecoder judge and decode them, and hands the result to
 * fromPixels, which makes the engine's own copy. An image without pixels is the null image, and
 * the accessors then return zero or a null pointer.
 */
#include "face_engine/CFaceImage.h"

#include "pub_utility_api/CPictureDecoder.h"

#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <exception>

namespace tqm_face {

// Held by a shared pointer, so copies of a CFaceImage share one pixel buffer.
struct CFaceImage::Pixels
{
    cv::Mat bgr; // CV_8UC3
};

CFaceImage::CFaceImage() = default;

CFaceImage CFaceImage::fromPixels(const unsigned char *data, int width, int height, int bytesPerLine, Channels order)
{
    CFaceImage image;
    // A row may be padded but never shorter than three bytes a pixel; anything else gives a null
    // image.
    if (!data || width <= 0 || height <= 0 || bytesPerLine < width * 3)
        return image;
    // This Mat only borrows the caller's memory, and the cast is there because Mat takes no const
    // pointer. The conversion or the clone below copies the pixels, so the caller may free the
    // buffer afterwards.
    const cv::Mat source(height, width, CV_8UC3, const_cast<unsigned char *>(data), size_t(bytesPerLine));
    auto pixels = std::make_shared<Pixels>();
    if (order == Channels::Rgb)
        cv::cvtColor(source, pixels->bgr, cv::COLOR_RGB2BGR);
    else
        pixels->bgr = source.clone();
    image.d = std::move(pixels);
    return image;
}

CFaceImage CFaceImage::fromFile(const std::string &path, std::string *error, FileProblem *problem,
                                std::string *bytes)
{
    using tqm_public::CPictureDecoder;
    // Every failure leaves through here: it fills whichever outputs the caller asked for and
    // returns a null image.
    const auto refuse = [&](FileProblem kind, const std::string &why) {
        if (error)
            *error = why;
        if (problem)
            *problem = kind;
        return CFaceImage();
    };
    // problem is reset at the start, but error is written only on failure, so an old text in it
    // survives a success.
    if (problem)
        *problem = FileProblem::None;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        // Only to name the reason: what is read is what the one open gives.
        const QFileInfo info(file.fileName());
        if (!info.exists())
            return refuse(FileProblem::Missing, "no such file");
        if (info.isDir())
            return refuse(FileProblem::NotAnImage, "not an image but a folder");
        return refuse(FileProblem::NotReadable,
                      "cannot be read by this account (" + file.errorString().toStdString() + ")");
    }
    // One read of at most the limit and a byte: a larger file (or a device
    // without end) is refused without holding more.
    const QByteArray read = file.read(CPictureDecoder::kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(FileProblem::NotAnImage, "cannot be read (" + file.errorString().toStdString() + ")");
    // The extra byte read tells a file of exactly the limit, which passes, from a larger one.
    if (read.size() > CPictureDecoder::kMaxFileBytes)
        return refuse(FileProblem::TooLarge, "too large: the file is over "
                                                 + std::to_string(CPictureDecoder::kMaxFileBytes >> 20) + " MB");
    CPictureDecoder::Verdict verdict = CPictureDecoder::Verdict::NotAnImage;
    QSize claimed;
    QImage decoded = CPictureDecoder::decode(read, &verdict, &claimed);
    switch (verdict) {
    case CPictureDecoder::Verdict::Fit:
        break;
    case CPictureDecoder::Verdict::NotAnImage:
        return refuse(FileProblem::NotAnImage, "not an image (PNG, JPEG, BMP or GIF)");
    case CPictureDecoder::Verdict::TooLarge:
        return refuse(FileProblem::TooLarge, "too large: its header claims " + std::to_string(claimed.width()) + "x"
                                                 + std::to_string(claimed.height()) + " pixels, at most "
                                                 + std::to_string(CPictureDecoder::kMaxSide) + " a side are read");
    case CPictureDecoder::Verdict::Damaged:
        return refuse(FileProblem::Damaged, "damaged: the picture does not decode");
    }
    // The caller gets the file's own bytes, not the decoded pixels, and only once the picture has
    // decoded.
    if (bytes)
        *bytes = read.toStdString();
    // QImage pads its rows to four bytes: 5 RGB pixels take 15 bytes but a line takes 16. That is
    // why bytesPerLine is passed on instead of being worked out from the width.
    decoded = decoded.convertToFormat(QImage::Format_RGB888);
    try {
        return fromPixels(decoded.constBits(), decoded.width(), decoded.height(), decoded.bytesPerLine(),
                          Channels::Rgb);
    } catch (const std::exception &e) {
        // OpenCV reports a conversion it cannot make (memory) by throwing.
        return refuse(FileProblem::Damaged, std::string("cannot be converted: ") + e.what());
    }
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
    // The pointer stays valid only while some CFaceImage still shares these pixels.
    return d ? d->bgr.ptr<unsigned char>(0) : nullptr;
}

int CFaceImage::bytesPerLine() const
{
    return d ? int(d->bgr.step[0]) : 0;
}

} // namespace tqm_face
