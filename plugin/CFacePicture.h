#ifndef CFACEPICTURE_H
#define CFACEPICTURE_H

#include <QImage>

class QByteArray;

// The picture a face terminal sent, decoded only when its header shows a
// size the panel can afford: a small file may claim a huge picture, whose
// decoding would hold the GUI thread for seconds and take gigabytes.
class CFacePicture
{
public:
    static constexpr int kMaxSide = 4096;

    // The decoded picture; a null image when the bytes are no PNG, JPEG, BMP
    // or GIF picture, its size cannot be read, or it is wider or taller than
    // kMaxSide pixels (for a GIF: its logical screen too).
    static QImage decode(const QByteArray &bytes);
};

#endif
