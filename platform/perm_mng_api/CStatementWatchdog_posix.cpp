// POSIX sockets.
#include "CStatementWatchdog.h"

#include <sys/socket.h>

namespace tqm_service {

void shutDownSocket(qintptr socket)
{
    ::shutdown(int(socket), SHUT_RDWR);
}

} // namespace tqm_service
