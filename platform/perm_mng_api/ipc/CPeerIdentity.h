#ifndef TQM_SERVICE_CPEERIDENTITY_H
#define TQM_SERVICE_CPEERIDENTITY_H

#include "perm_mng_service_export.h"

#include <QString>
#include <QStringList>

namespace tqm_service {

// Who is at the other end of a local connection, as the operating system
// tells it, never as the peer says: on POSIX systems the socket's peer
// credentials (uid, gid, pid) and the peer's groups as they were when it
// connected; on Windows the pipe client's access token (its user and
// groups) and process id.
class PERM_MNG_SERVICE_EXPORT CPeerIdentity
{
public:
    // descriptor is a connected local socket's (QLocalSocket::socketDescriptor,
    // a pipe handle on Windows). False, with error set, when the system does
    // not say who the peer is: such a peer is refused.
    static bool read(qintptr descriptor, CPeerIdentity &out, QString &error);
    // The role groups as groups holds them: on POSIX systems the names as
    // they are; on Windows the SIDs that the system resolves the names to
    // (a name as "DOMAIN\name" or "name", or a SID as "S-1-5-32-545"), so
    // that a domain group cannot pass for a local one of the same name.
    // Names the system does not know go to unknown.
    static QStringList groupIds(const QStringList &names, QStringList &unknown);

    QString userName; // the account's name (on Windows "DOMAIN\name"), or its number when it has none
    qint64 userId = -1;  // uid; -1 on Windows, where the account is a SID
    qint64 processId = -1;
    // POSIX: names of the primary and supplementary groups; Windows: the
    // SIDs of the token's enabled groups.
    QStringList groups;

    // "alice (uid 1001, pid 4242)", for the log and the audit trail.
    QString describe() const;
};

} // namespace tqm_service

#endif
