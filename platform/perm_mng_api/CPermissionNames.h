#ifndef TQM_SERVICE_CPERMISSIONNAMES_H
#define TQM_SERVICE_CPERMISSIONNAMES_H

#include "perm_mng_service_export.h"

#include <QString>
#include <QStringList>

namespace tqm_service {

// The permissions this system knows: the one place that lists them, so that
// what the service checks and what administrators may grant agree.
class PERM_MNG_SERVICE_EXPORT CPermissionNames
{
public:
    // Allows logging in with the group that holds it.
    static const char *const kLogin;

    static QStringList known();
    static bool isKnown(const QString &name);
};

} // namespace tqm_service

#endif
