#include "COsUser.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

QString COsUser::name()
{
    const uid_t uid = geteuid();
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(hint > 0 ? hint : 16384));
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // An account without a name (a container's bare uid) is named by its number.
    return QStringLiteral("uid %1").arg(uid);
}

bool COsUser::isRoot()
{
    return geteuid() == 0;
}
