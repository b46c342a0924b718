/*
 * Asks Windows for the account name, dropping the terminating null that size counts; isRoot is
 * constantly false.
 */
#include "COsUser.h"

#include <windows.h>

QString COsUser::name()
{
    wchar_t buffer[257];
    DWORD size = DWORD(sizeof buffer / sizeof buffer[0]);
    if (!GetUserNameW(buffer, &size) || size == 0)
        return QStringLiteral("unknown");
    return QString::fromWCharArray(buffer, int(size) - 1);
}

bool COsUser::isRoot()
{
    return false;
}
