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
    const QString style = settings.value(QStringLiteral("gui/style")).toString();
    return style.isEmpty() ? fallback : style.toStdString();
}

} // namespace tqm_public
