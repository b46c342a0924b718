#ifndef TQM_SERVICE_CLIBPQ_H
#define TQM_SERVICE_CLIBPQ_H

#include <QString>
#include <QtGlobal>

class QSqlDatabase;

namespace tqm_service {

// What the server warned of on a connection. A commit that waited for a
// synchronous standby and was cancelled (a cancel request, an administrator)
// still reports success, with a warning (SQLSTATE 01000) that it committed
// on the primary alone; Qt's driver passes warnings to standard error and on
// to nobody.
struct SServerWarnings
{
    int count = 0;
    QString last; // the last one's message and detail
};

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
    // Counts the warnings of db's connection into warnings, which must
    // outlive the connection. False when db is no open PostgreSQL connection.
    static bool watchWarnings(const QSqlDatabase &db, SServerWarnings *warnings);
};

} // namespace tqm_service

#endif
