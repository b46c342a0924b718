#ifndef TQM_SERVICE_CFACEFALLBACK_H
#define TQM_SERVICE_CFACEFALLBACK_H

#include "perm_mng_service_export.h"

#include <QString>

namespace tqm_service {

class CPermStore;

// Per station: the identifications in a row that ended without a match, and
// until when face identification is refused in favour of the password once
// there were too many. Kept in the store, so that every process of the
// station (and every restart) sees the same count.
class PERM_MNG_SERVICE_EXPORT CFaceFallback
{
public:
    explicit CFaceFallback(CPermStore &store);

    // until: when the refusal ends; 0 or a time not after now when there is none.
    bool refusedUntil(const QString &station, qint64 &until);
    // Counts one unmatched identification in one atomic statement; the
    // count that reaches limit (> 0) refuses until now + seconds. A refusal
    // that has run out starts the count afresh. Inside the caller's transaction.
    bool countUnmatched(const QString &station, qint64 now, int limit, qint64 seconds);
    // A match, or an administrator lifting the refusal: the count starts
    // again from zero. Inside the caller's transaction.
    bool reset(const QString &station);
    // The statement of reset(), which a successful login's settlement runs
    // as well; its one value is the station.
    static QString resetStatement();
    // The count and the end of the refusal as stored (0: none), for
    // administrators.
    bool state(const QString &station, int &unmatched, qint64 &until);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
