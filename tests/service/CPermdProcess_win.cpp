// Windows: the daemon paused by suspending its threads; no console event
// reaches it under Wine, so stop() ends it.
#include "CPermdProcess.h"

#include <windows.h>

#include <tlhelp32.h>

namespace {

// Suspends (or resumes) every thread of process pid.
void eachThread(qint64 pid, bool suspend)
{
    if (pid <= 0)
        return;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != DWORD(pid))
            continue;
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        if (suspend)
            SuspendThread(thread);
        else
            ResumeThread(thread);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

} // namespace

void CPermdProcess::stop()
{
    kill();
}

void CPermdProcess::pause()
{
    eachThread(m_process.processId(), true);
}

void CPermdProcess::resume()
{
    eachThread(m_process.processId(), false);
}
