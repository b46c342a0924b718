// The panel's picture path: bytes from a face terminal, through the size
// check, to the pixmap the panel shows. A picture that passes is never
// larger than the check allows.
#include "pub_utility_api/CPictureDecoder.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPixmap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QPixmap needs the application; it lives as long as the fuzzer runs.
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QImage image = tqm_public::CPictureDecoder::decode(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (image.isNull())
        return 0;
    if (image.width() > tqm_public::CPictureDecoder::kMaxSide
        || image.height() > tqm_public::CPictureDecoder::kMaxSide)
        std::abort();
    const QPixmap shown = QPixmap::fromImage(image);
    if (shown.size() != image.size())
        std::abort();
    return 0;
}
