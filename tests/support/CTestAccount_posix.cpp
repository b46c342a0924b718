/*
 * Asks the system's user and group databases for the names of the process's real group and
 * effective user.
 */
#include "CTestAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

QString CTestAccount::ownGroup()
{
    const group *g = getgrgid(getgid());
    // A group without an entry is given by its number.
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(getgid());
}

QString CTestAccount::ownUser()
{
    const passwd *p = getpwuid(geteuid());
    return p ? QString::fromLocal8Bit(p->pw_name) : QString();
}

QString CTestAccount::accountsUnavailable()
{
    return geteuid() == 0 ? QString() : QStringLiteral("accounts and groups are made as root only");
}
