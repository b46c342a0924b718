#include "pub_utility_api/CPrintableText.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

namespace tqm_public {

namespace {

bool isEscaped(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The escape of one character that isEscaped, or of a byte that did not decode.
QString escapeOf(char16_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    if (c < 0x80)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

} // namespace

std::string CPrintableText::escape(const std::string &bytes, Encoding encoding)
{
    QTextCodec *const codec = encoding == Encoding::Utf8 ? QTextCodec::codecForName("UTF-8")
                                                         : QTextCodec::codecForLocale();
    // A leading byte order mark is text like any other here, not to be dropped.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString decoded = codec->toUnicode(bytes.data(), int(bytes.size()), &state);
    QString shown;
    shown.reserve(int(bytes.size()));
    if (state.invalidChars == 0 && state.remainingChars == 0) {
        for (const QChar c : decoded) {
            if (c == QLatin1Char('\\'))
                shown += QLatin1String("\\\\");
            else if (isEscaped(c.unicode()))
                shown += escapeOf(c.unicode());
            else
                shown += c;
        }
        return codec->fromUnicode(shown).toStdString();
    }
    // Not text in this encoding: only ASCII stays as it is.
    for (const char byte : bytes) {
        const uchar b = uchar(byte);
        if (b == '\\')
            shown += QLatin1String("\\\\");
        else if (b < 0x20)
            shown += escapeOf(b);
        else if (b >= 0x7f)
            shown += QStringLiteral("\\x%1").arg(uint(b), 2, 16, QLatin1Char('0'));
        else
            shown += QLatin1Char(char(b));
    }
    return codec->fromUnicode(shown).toStdString();
}

} // namespace tqm_public
