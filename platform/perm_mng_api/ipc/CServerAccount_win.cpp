// Windows: the user of the token of the process that serves the pipe.
#include "CServerAccount.h"

#include "CSystemAccount.h"

#include <windows.h>

#include <vector>

namespace tqm_service {

namespace {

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
    std::vector<char> user;
    const bool haveUser = CSystemAccount::tokenInformation(token, TokenUser, user);
    CloseHandle(token);
    if (!haveUser) {
        error = QStringLiteral("its server's token holds no user");
        return false;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    out.id = CSystemAccount::sidText(sid);
    // An account the system cannot name goes by its SID.
    out.name = CSystemAccount::nameOf(sid);
    if (out.name.isEmpty())
        out.name = out.id;
    out.processId = qint64(pid);
    if (out.id.isEmpty()) {
        error = QStringLiteral("its server's user has no SID");
        return false;
    }
    return true;
}

bool CServerAccount::idOf(const QString &account, QString &id)
{
    id = CSystemAccount::sidOf(account);
    return !id.isEmpty();
}

} // namespace tqm_service
