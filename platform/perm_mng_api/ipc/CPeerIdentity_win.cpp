// Windows: the named pipe client's access token, taken by impersonating it
// for as long as it takes to open the token. Clients connect at the
// identification level (CPermConnector_win.cpp): the daemon may read who
// they are, not act as them.
#include "CPeerIdentity.h"

#include "CSystemAccount.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace tqm_service {

bool CPeerIdentity::read(qintptr descriptor, CPeerIdentity &out, QString &error)
{
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) {
        error = QStringLiteral("the pipe client's process cannot be read (error %1)").arg(GetLastError());
        return false;
    }
    if (!ImpersonateNamedPipeClient(pipe)) {
        error = QStringLiteral("the pipe client cannot be impersonated (error %1)").arg(GetLastError());
        return false;
    }
    HANDLE token = nullptr;
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    const DWORD openError = GetLastError();
    // Going on as the client would serve every later call with its rights.
    if (!RevertToSelf())
        std::abort();
    if (!opened) {
        error = QStringLiteral("the pipe client's token cannot be read (error %1)").arg(openError);
        return false;
    }
    std::vector<char> user;
    std::vector<char> groups;
    const bool ok = CSystemAccount::tokenInformation(token, TokenUser, user) && CSystemAccount::tokenInformation(token, TokenGroups, groups);
    CloseHandle(token);
    if (!ok) {
        error = QStringLiteral("the pipe client's token holds no user or groups");
        return false;
    }
    out.userId = -1;
    out.processId = qint64(pid);
    out.userName = CSystemAccount::nameOf(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    out.groups.clear();
    const auto *list = reinterpret_cast<TOKEN_GROUPS *>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        // A group the token holds for deny only, or disabled, gives no role.
        const DWORD attributes = list->Groups[i].Attributes;
        if (!(attributes & SE_GROUP_ENABLED) || (attributes & SE_GROUP_USE_FOR_DENY_ONLY))
            continue;
        const QString sid = CSystemAccount::sidText(list->Groups[i].Sid);
        if (!sid.isEmpty())
            out.groups << sid;
    }
    if (out.userName.isEmpty()) {
        error = QStringLiteral("the pipe client's account has no name");
        return false;
    }
    return true;
}

QStringList CPeerIdentity::groupIds(const QStringList &names, QStringList &unknown)
{
    QStringList out;
    for (const QString &name : names) {
        const QString sid = CSystemAccount::groupSidOf(name);
        if (sid.isEmpty())
            unknown << name;
        else if (!out.contains(sid))
            out << sid;
    }
    return out;
}

} // namespace tqm_service
