#include "pub_utility_api/CPictureDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <iterator>

namespace tqm_public {

namespace {

// The formats whose decoder makes a picture of the size that their header
// gives. Others are not decoded: an icon's directory, for one, may name
// 16 x 16 for an embedded picture of any size.
const char *const kFormats[] = {"png", "jpeg", "bmp", "gif"};

// The size of the picture that decoding will allocate, as far as the header
// tells; empty when it cannot be told.
QSize decodedSize(QImageReader &reader, const QByteArray &bytes)
{
    const QByteArray format = reader.format();
    if (std::none_of(std::begin(kFormats), std::end(kFormats),
                     [&format](const char *known) { return format == known; }))
        return QSize();
    QSize size = reader.size();
    // A GIF's frames are painted on its logical screen, whose size the
    // header holds but size() does not report (it gives the first frame's).
    if (format == "gif" && bytes.size() >= 10) {
        const auto le16 = [&bytes](int at) {
            return int(uchar(bytes.at(at))) | int(uchar(bytes.at(at + 1))) << 8;
        };
        size = size.expandedTo(QSize(le16(6), le16(8)));
    }
    return size;
}

} // namespace

QImage CPictureDecoder::decode(const QByteArray &bytes, Verdict *verdict, QSize *size)
{
    Verdict dummy;
    Verdict &v = verdict ? *verdict : dummy;
    v = Verdict::NotAnImage;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    // The reader learns the format and the size from the header alone.
    QImageReader reader(&buffer);
    const QSize claimed = decodedSize(reader, bytes);
    if (size)
        *size = claimed;
    if (claimed.isEmpty())
        return QImage();
    if (claimed.width() > kMaxSide || claimed.height() > kMaxSide) {
        v = Verdict::TooLarge;
        return QImage();
    }
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    v = image.isNull() ? Verdict::Damaged : Verdict::Fit;
    return image;
}

} // namespace tqm_public
