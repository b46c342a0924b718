// POSIX: Qt's own connection to a Unix domain socket.
#include "CPermConnector.h"

#include <QLocalSocket>

namespace tqm_service {

bool CPermConnector::connectTo(QLocalSocket &socket, const QString &name, int timeoutMs)
{
    socket.connectToServer(name);
    return socket.waitForConnected(timeoutMs);
}

} // namespace tqm_service
