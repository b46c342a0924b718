/*
 * Builds the list of permissions that name checks search.
 */
#include "CPermissionNames.h"

namespace tqm_service {

const char *const CPermissionNames::kLogin = "login";

QStringList CPermissionNames::known()
{
    return {QLatin1String(kLogin)};
}

bool CPermissionNames::isKnown(const QString &name)
{
    // The match is exact and case-sensitive: "Login" is unknown.
    return known().contains(name);
}

} // namespace tqm_service
