#ifndef TQM_SERVICE_CSERVERACCOUNT_H
#define TQM_SERVICE_CSERVERACCOUNT_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

namespace tqm_service {

// Who serves a connected local socket, as the operating system tells it: on
// POSIX systems the credentials the server had when it began to listen
// (SO_PEERCRED), on Windows the user of the token of the pipe's server
// process (GetNamedPipeServerProcessId). A client checks it before it sends
// anything, so that a process that took the daemon's socket name while no
// daemon ran reads nothing of what the clients would send.
class PERM_MNG_API_EXPORT CServerAccount
{
public:
    // Reads the server of descriptor (QLocalSocket::socketDescriptor, a pipe
    // handle on Windows); false, with error set, when the system does not say.
    static bool read(qintptr descriptor, CServerAccount &out, QString &error);
    // The id of account (a user's name; on Windows "DOMAIN\name", "name" or
    // a SID as "S-1-5-80-..."); false when the system knows no such user.
    static bool idOf(const QString &account, QString &id);
    // Whether descriptor is served by account; error says why not, naming
    // the server's account.
    static bool serves(qintptr descriptor, const QString &account, QString &error);

    QString name; // "alice", "DOMAIN\name"; the number or SID when it has no name
    QString id;   // the uid, or the SID as text
    qint64 processId = -1; // -1 where the system does not say (POSIX but Linux)

    // "alice (uid 1001, pid 4242)"
    QString describe() const;
};

} // namespace tqm_service

#endif
