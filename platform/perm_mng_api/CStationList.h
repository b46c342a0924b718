#ifndef TQM_SERVICE_CSTATIONLIST_H
#define TQM_SERVICE_CSTATIONLIST_H

#include "perm_mng_service_export.h"

#include <QString>
#include <QVector>

namespace tqm_service {

class CPermStore;

struct SStationInfo
{
    QString name;
    int allowedUsers = 0;    // users allowed at this station by name
    int openSessions = 0;    // sessions that have not expired
    qint64 lastLogin = 0;    // start of the newest session; 0: none
    int faceUnmatched = 0;   // unmatched identifications in a row
    qint64 faceRefusedUntil = 0; // face identification refused until; 0: not
};

// The stations the store knows of: named in a user's stations, or with
// sessions, identification requests or a face-identification count.
class PERM_MNG_SERVICE_EXPORT CStationList
{
public:
    explicit CStationList(CPermStore &store);

    // Ordered by name; always holds also.
    bool list(qint64 now, const QString &also, QVector<SStationInfo> &out);

private:
    CPermStore &m_store;
};

} // namespace tqm_service

#endif
