/*
 * Reads the primary group from the process token and the user name from Windows, and always
 * reports account making as unavailable.
 */
#include "CTestAccount.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

QString CTestAccount::ownGroup()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD bytes = 0;
    // Without a buffer this call fails but leaves the needed size in bytes, which sizes the vector
    // for the second call.
    GetTokenInformation(token, TokenPrimaryGroup, nullptr, 0, &bytes);
    std::vector<char> group(bytes ? bytes : 1);
    QString out;
    LPWSTR text = nullptr;
    if (bytes && GetTokenInformation(token, TokenPrimaryGroup, group.data(), bytes, &bytes)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_PRIMARY_GROUP *>(group.data())->PrimaryGroup, &text)) {
        out = QString::fromWCharArray(text);
        // ConvertSidToStringSidW allocates the string, and the caller has to release it with
        // LocalFree.
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

QString CTestAccount::ownUser()
{
    // Room for 256 characters, the longest user name, and the closing null.
    wchar_t name[257];
    DWORD length = 257;
    return GetUserNameW(name, &length) ? QString::fromWCharArray(name) : QString();
}

QString CTestAccount::accountsUnavailable()
{
    return QStringLiteral("the tests make no Windows accounts or groups, and under Wine every program runs as one "
                          "user with the same fixed groups: the roles of real accounts are tested on Linux");
}
