// Windows: the pipe opened here with the rights the daemon's DACL grants,
// then handed to QLocalSocket as QLocalSocket::connectToServer would.
#include "CPermConnector.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <windows.h>

namespace tqm_service {

namespace {

// Read and write, without FILE_APPEND_DATA, which on a pipe is the right to
// serve instances of it (FILE_CREATE_PIPE_INSTANCE).
constexpr DWORD kAccess = FILE_GENERIC_READ | (FILE_GENERIC_WRITE & ~FILE_APPEND_DATA);

} // namespace

bool CPermConnector::connectTo(QLocalSocket &socket, const QString &name, int timeoutMs)
{
    const QString prefix = QStringLiteral("\\\\.\\pipe\\");
    const std::wstring pipe = (name.startsWith(prefix) ? name : prefix + name).toStdWString();
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const HANDLE handle = CreateFileW(pipe.c_str(), kAccess, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return socket.setSocketDescriptor(qintptr(handle), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        // Every instance busy: wait for one, within the deadline.
        if (GetLastError() != ERROR_PIPE_BUSY || deadline.hasExpired())
            return false;
        WaitNamedPipeW(pipe.c_str(), DWORD(qMax<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace tqm_service
