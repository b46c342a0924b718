#include "pub_utility_api/CFileStyle.h"
#include "pub_utility_api/CProductHome.h"

#include <QSettings>

namespace tqm_public {

std::string CFileStyle::getCurStyle(const std::string &fallback)
{
    // A fresh QSettings reads the file again, so a style changed by the
    // administrator shows on the next call.
    const QSettings settings(QString::fromStdString(CProductHome::settingsFile()),
                             QSettings::IniFormat);
    // The fallback stands in for a style that is not configured; a configured
    // style, an empty one included, is taken as it is.
    const QVariant style = settings.value(QStringLiteral("gui/style"));
    return style.isValid() ? style.toString().toStdString() : fallback;
}

} // namespace tqm_public
