#include "CFacePicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

QImage CFacePicture::decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    // The reader learns the format and the size from the header alone.
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide)
        return QImage();
    return reader.read();
}
