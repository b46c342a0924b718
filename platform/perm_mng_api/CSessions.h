#ifndef TQM_SERVICE_CSESSIONS_H
#define TQM_SERVICE_CSESSIONS_H

#include "perm_mng_service_export.h"

#include <QString>
#include <QVector>

namespace tqm_service {

class CPermStore;

struct SSession
{
    QString loginName;
    QString station;
    int groupId = 0;
    QString groupName; // empty when the group is gone
    qint64 startedAt = 0;
    qint64 expiresAt = 0; // 0: does not expire
};

// The sessions that logins opened, one per user and station, as
// administrators see and end them.
class PERM_MNG_SERVICE_EXPORT CSessions
{
public:
    explicit CSessions(CPermStore &store);

    // The sessions open at now, of one user (userId) or of all (0), ordered
    // by login and station.
    bool open(qint64 now, qint64 userId, QVector<SSession> &out);
    // Ends the user's open sessions at station (empty: at every station) by
    // letting them expire at now; ended is how many there were.
    bool end(qint64 userId, const QString &station, qint64 now, int &ended);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
