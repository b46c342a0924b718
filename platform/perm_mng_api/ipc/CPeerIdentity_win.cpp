// Windows: the named pipe client's access token, taken by impersonating it
// for as long as it takes to open the token. Clients connect at the
// identification level (CPermConnector_win.cpp): the daemon may read who
// they are, not act as them.
#include "CPeerIdentity.h"

#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <vector>

namespace tqm_service {

namespace {

// "DOMAIN\name", or the name alone for a SID whose domain has no name.
QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return QString();
    const QString account = QString::fromWCharArray(name, int(nameLength));
    return domainLength == 0 ? account : QString::fromWCharArray(domain, int(domainLength)) + QLatin1Char('\\') + account;
}

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString out = QString::fromWCharArray(text);
    LocalFree(text);
    return out;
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
        // A group the token holds for deny only, or disabled, gives no role.
        const DWORD attributes = list->Groups[i].Attributes;
        if (!(attributes & SE_GROUP_ENABLED) || (attributes & SE_GROUP_USE_FOR_DENY_ONLY))
            continue;
        const QString sid = sidText(list->Groups[i].Sid);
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
        PSID given = nullptr;
        QString sid;
        if (name.startsWith(QLatin1String("S-1-"), Qt::CaseInsensitive)
            && ConvertStringSidToSidW(reinterpret_cast<const wchar_t *>(name.utf16()), &given)) {
            sid = sidText(given);
            LocalFree(given);
        } else {
            BYTE buffer[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof buffer;
            wchar_t domain[256];
            DWORD domainLength = 256;
            SID_NAME_USE use;
            // A user's name is no group: its SID never comes as one.
            if (LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t *>(name.utf16()), buffer, &size, domain,
                                   &domainLength, &use)
                && (use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup))
                sid = sidText(buffer);
        }
        if (sid.isEmpty())
            unknown << name;
        else if (!out.contains(sid))
            out << sid;
    }
    return out;
}

} // namespace tqm_service
