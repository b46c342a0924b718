#ifndef TQM_SERVICE_CLIBPQ_H
#define TQM_SERVICE_CLIBPQ_H

#include <QtGlobal>

class QSqlDatabase;

namespace tqm_service {

// The few functions of the libpq that Qt's PostgreSQL driver has loaded,
// looked up when a PostgreSQL store is in use: linked, libpq and the
// libraries it brings would be loaded by every host of the panel, SQLite
// stations and edit mode included.
class CLibpq
{
public:
    // Arms the statement watchdog over db's connection for ms milliseconds:
    // at the deadline its socket is shut down and the server asked to
    // cancel what runs. 0 when db is no open PostgreSQL connection.
    static quint64 armWatchdog(const QSqlDatabase &db, int ms);
};

} // namespace tqm_service

#endif
