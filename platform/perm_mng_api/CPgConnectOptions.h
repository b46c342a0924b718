#ifndef TQM_SERVICE_CPGCONNECTOPTIONS_H
#define TQM_SERVICE_CPGCONNECTOPTIONS_H

#include "perm_mng_service_export.h"

#include <QString>

class QSqlDatabase;

namespace tqm_service {

class CPermProfile;

// Points a QPSQL connection at a profile's server: one host or a list of
// them (libpq tries each in turn and settles on the one that takes writes,
// so a promoted standby takes over), the connect timeout, the bounds that
// keep a statement within the store timeout (keepalives, tcp_user_timeout,
// the server's statement and lock timeouts), and the idle time after which
// the server ends the session.
class PERM_MNG_SERVICE_EXPORT CPgConnectOptions
{
public:
    static void apply(QSqlDatabase &db, const CPermProfile &profile);
    // The libpq options beside host, database, user and password.
    static QString options(const CPermProfile &profile);
};

} // namespace tqm_service

#endif
