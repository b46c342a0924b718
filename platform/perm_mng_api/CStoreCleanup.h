#ifndef TQM_SERVICE_CSTORECLEANUP_H
#define TQM_SERVICE_CSTORECLEANUP_H

#include "perm_mng_service_export.h"

#include <QtGlobal>

namespace tqm_service {

class CPermStore;

// Removes the rows the store no longer needs, for every station at once, so
// that a station that stopped leaves nothing behind: identification requests
// once their answer was delivered or they were cancelled, and those past
// their expiry that nobody took; one-time passwords past their expiry, used
// or not (a used one is kept until then, so that a second try says it was
// used); the log of face changes after CFaceChanges::kKeepSeconds. Each kind
// waits kSettleSeconds after its end, so that a station still polling the
// request it just took finds it. The audit trail is never touched here: it is
// kept until an administrator archives it (CAuditArchive). Face terminals run
// this every kIntervalSeconds when idle; `permctl maintenance` runs it at once.
class PERM_MNG_SERVICE_EXPORT CStoreCleanup
{
public:
    static constexpr qint64 kSettleSeconds = 60;
    static constexpr qint64 kIntervalSeconds = 300;

    struct SRemoved
    {
        int requests = 0;
        int passwords = 0;
        int faceChanges = 0;
    };

    explicit CStoreCleanup(CPermStore &store);

    // One transaction; false when the store failed, and nothing was removed.
    bool run(qint64 now, SRemoved &removed);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
