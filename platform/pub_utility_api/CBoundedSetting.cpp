/*
 * Reads a whole-number setting held within low and high; missing, blank or non-numeric text gives
 * the fallback, itself not clamped.
 */
#include "pub_utility_api/CBoundedSetting.h"

#include <QRegularExpression>
#include <QSettings>

namespace tqm_public {

qint64 CBoundedSetting::read(const QSettings &settings, const char *key, qint64 fallback, qint64 low, qint64 high)
{
    const QString text = settings.value(QLatin1String(key)).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        return qBound(low, value, high);
    // Digits too many for 64 bits still count as a number: with bounds 1 and 100, twenty nines
    // give 100.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (digits.match(text).hasMatch())
        return text.startsWith(QLatin1Char('-')) ? low : high;
    return fallback;
}

} // namespace tqm_public
