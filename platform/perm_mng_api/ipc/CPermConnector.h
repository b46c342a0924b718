#ifndef TQM_SERVICE_CPERMCONNECTOR_H
#define TQM_SERVICE_CPERMCONNECTOR_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

class QLocalSocket;

namespace tqm_service {

// A client's connection to the permission daemon's socket (CPermListener).
// On Windows the pipe is opened with no right to serve instances of it,
// which its DACL does not grant, and at the identification level: the
// daemon may read the client's token, not act as the client. It connects
// only: who serves the socket is checked (CServerAccount) before anything
// is sent.
class PERM_MNG_API_EXPORT CPermConnector
{
public:
    // Connects socket to name within timeoutMs; false when it did not.
    static bool connectTo(QLocalSocket &socket, const QString &name, int timeoutMs);
};

} // namespace tqm_service

#endif
