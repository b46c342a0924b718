// POSIX: the kernel's record of who listened on the socket.
#include "CServerAccount.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace tqm_service {

namespace {

bool lookUp(const QString &account, uid_t &uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    const QByteArray name = account.toLocal8Bit();
    if (name.isEmpty() || getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    return true;
}

QString nameOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

} // namespace

bool CServerAccount::read(qintptr descriptor, CServerAccount &out, QString &error)
{
    const int fd = int(descriptor);
    uid_t uid = 0;
#ifdef SO_PEERCRED
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        error = QStringLiteral("its server's credentials cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    uid = credentials.uid;
    out.processId = credentials.pid;
#else
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0) {
        error = QStringLiteral("its server's credentials cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    out.processId = -1;
#endif
    out.id = QString::number(uid);
    out.name = nameOf(uid);
    return true;
}

bool CServerAccount::idOf(const QString &account, QString &id)
{
    uid_t uid = 0;
    if (!lookUp(account, uid))
        return false;
    id = QString::number(uid);
    return true;
}

} // namespace tqm_service
