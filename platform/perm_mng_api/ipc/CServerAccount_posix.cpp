// POSIX: the kernel's record of who listened on the socket.
#include "CServerAccount.h"

#include "CSystemAccount.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqm_service {

bool CServerAccount::read(qintptr descriptor, CServerAccount &out, QString &error)
{
    const int fd = int(descriptor);
    uid_t uid = 0;
#ifdef SO_PEERCRED
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // The returned length is checked too, so that a partly filled structure is not taken for
    // credentials.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        error = QStringLiteral("its server's credentials cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    uid = credentials.uid;
    out.processId = credentials.pid;
#else
    // getpeereid demands a group id as well, which is not used here. It tells no process id, hence
    // the -1, which describe leaves out.
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0) {
        error = QStringLiteral("its server's credentials cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    out.processId = -1;
#endif
    // Decimal text, the same form idOf gives, because serves compares the two as strings: uid 1001
    // becomes "1001".
    out.id = QString::number(uid);
    out.name = CSystemAccount::userNameOf(uid);
    return true;
}

bool CServerAccount::idOf(const QString &account, QString &id)
{
    uid_t uid = 0;
    // For an unknown account, id is left as it was.
    if (!CSystemAccount::userIdOf(account, uid))
        return false;
    id = QString::number(uid);
    return true;
}

} // namespace tqm_service
