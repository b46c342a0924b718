// POSIX: the user and group databases, through the re-entrant calls.
#include "CSystemAccount.h"

#include <grp.h>
#include <pwd.h>
#include <vector>

namespace tqm_service {

QString CSystemAccount::userNameOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

bool CSystemAccount::userIdOf(const QString &account, uid_t &uid)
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

QString CSystemAccount::groupNameOf(gid_t gid)
{
    // A group's entry lists its members: a larger buffer than a user's.
    std::vector<char> buffer(65536);
    group entry {};
    group *found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

} // namespace tqm_service
