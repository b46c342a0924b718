#include "pub_utility_api/COwnerOnlyFiles.h"

#include "pub_utility_api/CProductHome.h"

#include <QSettings>
#include <QString>

namespace tqm_public {

COwnerOnlyFiles::Access COwnerOnlyFiles::configuredAccess()
{
    const QSettings settings(QString::fromStdString(CProductHome::settingsFile()), QSettings::IniFormat);
    return settings.value(QStringLiteral("files/group_access"), false).toBool() ? Access::OwnerAndGroup
                                                                               : Access::Owner;
}

} // namespace tqm_public
