// Windows: the user of the token of the process that serves the pipe.
#include "CServerAccount.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace tqm_service {

namespace {

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString out = QString::fromWCharArray(text);
    LocalFree(text);
    return out;
}

// "DOMAIN\name", or the name alone for a SID whose domain has no name.
QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return sidText(sid);
    const QString account = QString::fromWCharArray(name, int(nameLength));
    return domainLength == 0 ? account : QString::fromWCharArray(domain, int(domainLength)) + QLatin1Char('\\') + account;
}

QString errorText(const char *what, DWORD code)
{
    return QStringLiteral("%1 (error %2)").arg(QLatin1String(what)).arg(code);
}

} // namespace

bool CServerAccount::read(qintptr descriptor, CServerAccount &out, QString &error)
{
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) {
        error = errorText("its server's process cannot be read", GetLastError());
        return false;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        error = errorText("its server's process cannot be opened", GetLastError());
        return false;
    }
    HANDLE token = nullptr;
    const BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    const DWORD openError = GetLastError();
    // A process that ended serves no pipe; while the handle is open, its
    // id is no other process's.
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    if (!opened) {
        error = errorText("its server's token cannot be read", openError);
        return false;
    }
    if (!running) {
        CloseHandle(token);
        error = QStringLiteral("its server's process %1 has ended").arg(pid);
        return false;
    }
    DWORD bytes = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    std::vector<char> user(bytes ? bytes : 1);
    const bool haveUser = bytes && GetTokenInformation(token, TokenUser, user.data(), bytes, &bytes);
    CloseHandle(token);
    if (!haveUser) {
        error = QStringLiteral("its server's token holds no user");
        return false;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    out.id = sidText(sid);
    out.name = accountName(sid);
    out.processId = qint64(pid);
    if (out.id.isEmpty()) {
        error = QStringLiteral("its server's user has no SID");
        return false;
    }
    return true;
}

bool CServerAccount::idOf(const QString &account, QString &id)
{
    PSID given = nullptr;
    if (account.startsWith(QLatin1String("S-1-"), Qt::CaseInsensitive)
        && ConvertStringSidToSidW(reinterpret_cast<const wchar_t *>(account.utf16()), &given)) {
        id = sidText(given);
        LocalFree(given);
        return !id.isEmpty();
    }
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    wchar_t domain[256];
    DWORD domainLength = 256;
    SID_NAME_USE use;
    // A service's virtual account ("NT SERVICE\name") comes as a well-known
    // group; a group's SID is never a token's user, so no kind is refused here.
    if (account.isEmpty()
        || !LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t *>(account.utf16()), buffer, &size, domain,
                               &domainLength, &use))
        return false;
    id = sidText(buffer);
    return !id.isEmpty();
}

} // namespace tqm_service
