#ifndef TQM_SERVICE_CFACECHANGES_H
#define TQM_SERVICE_CFACECHANGES_H

#include "perm_mng_service_export.h"

#include <QVector>

namespace tqm_service {

class CPermStore;

// The log of changes to who may be identified by face: a user's templates
// added or removed, the user disabled, enabled, given a validity, given other
// stations or removed. Each change takes the next number of one counter,
// whose row stays locked until the change commits, so that numbers become
// visible in the order they were taken and a reader that has seen number n
// has seen every change up to n. A face terminal keeps the templates in
// memory and reads only the users changed since the number it last saw.
class PERM_MNG_SERVICE_EXPORT CFaceChanges
{
public:
    // Log entries older than this are removed by the store's clean-up; a
    // terminal that last looked before that reads everything anew.
    static constexpr qint64 kKeepSeconds = 7 * 24 * 3600;

    explicit CFaceChanges(CPermStore &store);

    // Inside the transaction of the change.
    bool record(qint64 userId);
    // The number of the newest change; 0 before the first.
    bool latest(qint64 &seq);
    // The users changed after seq, each once, and the newest number.
    // complete false: the log no longer reaches back to seq (cleaned up),
    // so the caller must read everything anew.
    bool since(qint64 seq, QVector<qint64> &users, qint64 &newest, bool &complete);
    // Removes the entries written before before (seconds since the epoch).
    bool prune(qint64 before, int &removed);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
