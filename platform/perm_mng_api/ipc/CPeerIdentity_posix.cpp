// POSIX: the kernel's record of the socket's peer, taken when it connected.
#include "CPeerIdentity.h"

#include "CSystemAccount.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace tqm_service {

bool CPeerIdentity::read(qintptr descriptor, CPeerIdentity &out, QString &error)
{
    const int fd = int(descriptor);
    std::vector<gid_t> gids;
#if defined(SO_PEERCRED) && defined(SO_PEERGROUPS)
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        error = QStringLiteral("the peer's credentials cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The supplementary groups as they were at connect time, from the
    // kernel, not from the group database as it is now.
    socklen_t bytes = socklen_t(64 * sizeof(gid_t));
    for (int attempt = 0; attempt < 2; ++attempt) {
        gids.resize(bytes / sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, gids.data(), &bytes) == 0) {
            gids.resize(bytes / sizeof(gid_t));
            break;
        }
        if (errno != ERANGE || attempt == 1) {
            error = QStringLiteral("the peer's groups cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    out.userId = credentials.uid;
    out.processId = credentials.pid;
    const gid_t primary = credentials.gid;
#else
    uid_t uid = 0;
    gid_t primary = 0;
    if (getpeereid(fd, &uid, &primary) != 0) {
        error = QStringLiteral("the peer's credentials cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    out.userId = uid;
    out.processId = -1;
    // No record of the peer's supplementary groups: the group database's.
    int count = 256;
    gids.resize(std::size_t(count));
    const QByteArray name = CSystemAccount::userNameOf(uid).toLocal8Bit();
    if (getgrouplist(name.constData(), primary, reinterpret_cast<int *>(gids.data()), &count) < 0)
        count = 0;
    gids.resize(std::size_t(count));
#endif
    out.userName = CSystemAccount::userNameOf(uid_t(out.userId));
    out.groups.clear();
    out.groups << CSystemAccount::groupNameOf(primary);
    for (gid_t gid : gids) {
        const QString name = CSystemAccount::groupNameOf(gid);
        if (!out.groups.contains(name))
            out.groups << name;
    }
    return true;
}

QStringList CPeerIdentity::groupIds(const QStringList &names, QStringList &unknown)
{
    // Compared by name with the group database's names of the peer's groups.
    Q_UNUSED(unknown);
    return names;
}

} // namespace tqm_service
