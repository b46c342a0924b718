// Windows: the named pipe client's access token, taken by impersonating it
// for as long as it takes to read the token.
#include "CPeerIdentity.h"

#include <windows.h>

#include <vector>

namespace tqm_service {

namespace {

QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return QString();
    return QString::fromWCharArray(name, int(nameLength));
}

bool tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<char> &out)
{
    DWORD bytes = 0;
    GetTokenInformation(token, kind, nullptr, 0, &bytes);
    if (bytes == 0)
        return false;
    out.resize(bytes);
    return GetTokenInformation(token, kind, out.data(), bytes, &bytes) != 0;
}

} // namespace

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
    RevertToSelf();
    if (!opened) {
        error = QStringLiteral("the pipe client's token cannot be read (error %1)").arg(GetLastError());
        return false;
    }
    std::vector<char> user;
    std::vector<char> groups;
    const bool ok = tokenInformation(token, TokenUser, user) && tokenInformation(token, TokenGroups, groups);
    CloseHandle(token);
    if (!ok) {
        error = QStringLiteral("the pipe client's token holds no user or groups");
        return false;
    }
    out.userId = -1;
    out.processId = qint64(pid);
    out.userName = accountName(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    out.groups.clear();
    const auto *list = reinterpret_cast<TOKEN_GROUPS *>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        // A group the token holds for deny only gives no role.
        if (!(list->Groups[i].Attributes & SE_GROUP_ENABLED))
            continue;
        const QString name = accountName(list->Groups[i].Sid);
        if (!name.isEmpty())
            out.groups << name;
    }
    if (out.userName.isEmpty()) {
        error = QStringLiteral("the pipe client's account has no name");
        return false;
    }
    return true;
}

} // namespace tqm_service
