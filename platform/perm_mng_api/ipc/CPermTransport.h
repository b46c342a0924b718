#ifndef TQM_SERVICE_CPERMTRANSPORT_H
#define TQM_SERVICE_CPERMTRANSPORT_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

namespace tqm_service {

// How a process reaches the permission service of one profile: in the
// process itself (embedded) or through the permission daemon (daemon). Read
// from the profile's section of settings.ini; a client reads nothing else
// of it, so that neither the store's files nor its password need be
// readable by the client.
class PERM_MNG_API_EXPORT CPermTransport
{
public:
    enum class Kind { Embedded, Daemon };

    // A profile exists when it is "base" or settings.ini has its section;
    // section() names that section ([perm_mng] or [perm_mng.NAME]).
    static bool profileExists(const QString &profile);
    static QString section(const QString &profile);
    // The local socket of a profile's daemon when daemon_socket is not set.
    static QString defaultSocket(const QString &profile);
    // The daemon's account when daemon_account is not set: the packaged
    // station's (biwidget; on Windows the service's own NT SERVICE\biwidget-permd).
    static QString defaultAccount();
    static CPermTransport load(const QString &profile);

    Kind kind = Kind::Embedded;
    // A socket path (absolute), or a name under the system's folder of local
    // sockets; on Windows a pipe name.
    QString socket;
    // The account the daemon runs as: a client sends nothing to a socket
    // that another account serves.
    QString account;
    // The longest a call through the daemon takes before it answers -1: the
    // store's bound and a margin for the crossing and the hash.
    int callTimeoutMs = 0;
    int storeTimeoutMs = 2000;
    int marginMs = 1000;
};

} // namespace tqm_service

#endif
