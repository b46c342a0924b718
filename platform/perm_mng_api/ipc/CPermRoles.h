#ifndef TQM_SERVICE_CPERMROLES_H
#define TQM_SERVICE_CPERMROLES_H

#include "perm_mng_service_export.h"

#include <QString>
#include <QStringList>

namespace tqm_service {

// The roles a peer of the permission daemon may hold, by its operating
// system groups, and which operation each role may call: one table, read
// for every call, rather than checks spread over the operations.
//   station   the panel's calls for this station: logins, checks, groups,
//             face identifications
//   terminal  serving this station's identification requests, the faces
//             of the one it holds matched by the daemon
//   admin     administering the store
// A peer in no role is refused as it connects, before a byte is read.
class PERM_MNG_SERVICE_EXPORT CPermRoles
{
public:
    enum Role { Station = 1, Terminal = 2, Admin = 4 };

    // The groups that give each role (the daemon's settings): a member of
    // any one of a role's groups holds the role.
    struct SGroups
    {
        QStringList station;
        QStringList terminal;
        QStringList admin;
    };

    // The roles of a peer that is a member of groups (names).
    static int fromGroups(const QStringList &groups, const SGroups &roleGroups);
    // True when a peer with roles may call operation.
    static bool allows(int roles, quint16 operation);
    // "station,admin", for the log and the audit trail.
    static QString names(int roles);
};

} // namespace tqm_service

#endif
