/*
 * Records each translation request before it looks at the context, so requests for foreign
 * contexts show up too, and then answers for its own context alone.
 */
#include "CMarkerTranslator.h"

CMarkerTranslator::CMarkerTranslator(const QByteArray &context)
    : ownContext(context)
{
}

QString CMarkerTranslator::translate(const char *context, const char *sourceText,
                                     const char *disambiguation, int n) const
{
    requests.append(Request{QByteArray(context), QByteArray(sourceText),
                            disambiguation != nullptr, n});
    // A null string tells Qt that this translator has no answer.
    if (ownContext != context)
        return QString();
    return marked(QString::fromUtf8(sourceText));
}

bool CMarkerTranslator::isEmpty() const
{
    return false;
}

QString CMarkerTranslator::marked(const QString &sourceText)
{
    return QStringLiteral("[translated] ") + sourceText;
}
