#ifndef TQM_PUBLIC_CPICTUREDECODER_H
#define TQM_PUBLIC_CPICTUREDECODER_H

#include "pub_utility_api_export.h"

#include <QImage>
#include <QSize>

class QByteArray;

namespace tqm_public {

// A picture from outside (a face terminal's frame, an enrolment photo),
// decoded only when its header shows a format and a size the product can
// afford: a small file may claim a huge picture, whose decoding would take
// seconds and gigabytes. The header is read by the same reader that decodes,
// so that the size checked is the size decoded.
class PUB_UTILITY_API_EXPORT CPictureDecoder
{
public:
    static constexpr int kMaxSide = 4096;
    // The largest uncompressed picture within kMaxSide (four bytes a pixel)
    // and room for its metadata: a larger file is refused unread.
    static constexpr qint64 kMaxFileBytes = qint64(kMaxSide) * kMaxSide * 4 + (qint64(1) << 20);

    enum class Verdict {
        Fit,        // decoded
        NotAnImage, // no PNG, JPEG, BMP or GIF picture, or its size cannot be read
        TooLarge,   // wider or taller than kMaxSide (for a GIF: its logical screen too)
        Damaged,    // the header fits, the picture behind it does not decode
    };

    // The decoded picture, turned as its orientation tag says; a null image
    // unless verdict is Fit. size is what the header claims.
    static QImage decode(const QByteArray &bytes, Verdict *verdict = nullptr, QSize *size = nullptr);
};

} // namespace tqm_public

#endif
