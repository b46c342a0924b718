#ifndef TQM_SERVICE_CSCHEMAMIGRATIONS_H
#define TQM_SERVICE_CSCHEMAMIGRATIONS_H

#include "perm_mng_service_export.h"

#include <QSqlDatabase>
#include <QString>

namespace tqm_service {

// Brings a store's schema to the newest version. Each migration runs in its own
// transaction and records its number in schema_version, so a store is always
// at one known version. Both back ends share one schema text; only the words
// for an automatic key and a byte column differ.
class PERM_MNG_SERVICE_EXPORT CSchemaMigrations
{
public:
    static int latestVersion();
    // Applies the missing migrations; false with error set on failure. A
    // store without a schema gets one only with create; a schema newer than
    // latestVersion() is refused.
    static bool apply(QSqlDatabase &db, bool postgres, bool create, QString &error);
};

} // namespace tqm_service

#endif
