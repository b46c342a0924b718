// The escaping of text for terminals and log lines: whatever the bytes, what
// comes out decodes in its encoding and holds no control character, line
// separator or bidirectional control.
#include "pub_logger_api/CEscapingLayout.h"
#include "pub_utility_api/CPrintableText.h"

#include <QString>
#include <QTextCodec>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using tqm_public::CPrintableText;

namespace {

bool forbidden(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

void checkShown(const std::string &shown, QTextCodec *codec)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString decoded = codec->toUnicode(shown.data(), int(shown.size()), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        std::abort();
    for (const QChar c : decoded) {
        if (forbidden(c.unicode()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the station's code page.
    static const char *const codecs[] = {"UTF-8", "ISO-8859-1", "GBK", "Shift_JIS"};
    QTextCodec *local = QTextCodec::codecForName(codecs[data[0] % 4]);
    QTextCodec::setCodecForLocale(local);
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    checkShown(CPrintableText::escape(bytes, CPrintableText::Encoding::Utf8), QTextCodec::codecForName("UTF-8"));
    checkShown(CPrintableText::escape(bytes, CPrintableText::Encoding::Local8Bit), local);
    const log4cplus::tstring logged = tqm_public::CEscapingLayout::escape(LOG4CPLUS_STRING_TO_TSTRING(bytes));
    checkShown(LOG4CPLUS_TSTRING_TO_STRING(logged), local);
    return 0;
}
