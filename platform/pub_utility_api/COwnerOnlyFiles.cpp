/*
 * Maps the group_access settings to an access level, one for files in general and one for the log,
 * which falls back on the first. Settings are looked up on each call.
 */
#include "pub_utility_api/COwnerOnlyFiles.h"

#include "pub_utility_api/CProductHome.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace tqm_public {

COwnerOnlyFiles::Access COwnerOnlyFiles::configuredAccess()
{
    const QSettings settings(QString::fromStdString(CProductHome::settingsFile()), QSettings::IniFormat);
    return settings.value(QStringLiteral("files/group_access"), false).toBool() ? Access::OwnerAndGroup
                                                                               : Access::Owner;
}

COwnerOnlyFiles::Access COwnerOnlyFiles::configuredLogAccess()
{
    const QSettings settings(QString::fromStdString(CProductHome::settingsFile()), QSettings::IniFormat);
    const QVariant logAccess = settings.value(QStringLiteral("log/group_access"));
    // Only an absent key defers: log/group_access=false means Owner even when files/group_access
    // is true.
    if (!logAccess.isValid())
        return configuredAccess();
    return logAccess.toBool() ? Access::OwnerAndGroup : Access::Owner;
}

} // namespace tqm_public
