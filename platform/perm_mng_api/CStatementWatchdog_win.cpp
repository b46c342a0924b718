// Winsock.
#include "CStatementWatchdog.h"

#include <winsock2.h>

namespace tqm_service {

// Ends both directions but leaves closing the handle to others.
void shutDownSocket(qintptr socket)
{
    ::shutdown(SOCKET(socket), SD_BOTH);
}

} // namespace tqm_service
