// POSIX: Qt's local server on a Unix domain socket.
#include "CPermListener.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace tqm_service {

struct CPermListener::SPrivate
{
    QLocalServer server;
};

CPermListener::CPermListener(const QStringList &clientGroups, QObject *parent)
    : QObject(parent)
    , d(new SPrivate)
{
    Q_UNUSED(clientGroups);
    // The socket may be reached by anyone, so that membership of a role
    // group is all it takes: every peer is checked as it connects, by the
    // groups the kernel reports (a socket's mode names one group only).
    d->server.setSocketOptions(QLocalServer::WorldAccessOption);
    connect(&d->server, &QLocalServer::newConnection, this, &CPermListener::newConnection);
}

CPermListener::~CPermListener() = default;

bool CPermListener::listen(const QString &name, QString &error)
{
    // A socket left by a daemon that ended (the caller found no one answers).
    QLocalServer::removeServer(name);
    if (!d->server.listen(name)) {
        error = d->server.errorString();
        return false;
    }
    return true;
}

void CPermListener::close()
{
    d->server.close();
}

QLocalSocket *CPermListener::nextPendingConnection()
{
    return d->server.nextPendingConnection();
}

} // namespace tqm_service
