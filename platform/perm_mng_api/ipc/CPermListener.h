#ifndef TQM_SERVICE_CPERMLISTENER_H
#define TQM_SERVICE_CPERMLISTENER_H

#include <QObject>
#include <QStringList>

#include <memory>

class QLocalSocket;

namespace tqm_service {

// Where the permission daemon takes its connections. On POSIX systems a
// Unix domain socket that every account may reach: the daemon checks each
// peer as it connects. On Windows a named pipe whose DACL lets the
// daemon's own account and the role groups' members connect and no one
// else, that refuses remote clients, and that no other process may hold
// instances of, nor have made before the daemon; the role groups may read
// the daemon's process's and token's user, so that a client can tell who
// serves the pipe.
class CPermListener : public QObject
{
    Q_OBJECT

public:
    // clientGroups: the role groups as CPeerIdentity::groupIds gives them.
    explicit CPermListener(const QStringList &clientGroups, QObject *parent = nullptr);
    ~CPermListener() override;

    // name: a socket path, or a pipe name ("\\.\pipe\" is added unless given).
    bool listen(const QString &name, QString &error);
    void close();
    // A connected socket, owned by the caller; nullptr when none waits.
    QLocalSocket *nextPendingConnection();

signals:
    void newConnection();

private:
    struct SPrivate;
    std::unique_ptr<SPrivate> d;
};

} // namespace tqm_service

#endif
