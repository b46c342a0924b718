// Windows: Ctrl+Break to the child's own process group. A program that
// ctest starts under Wine has no console, and an event reaches only the
// processes of its sender's console: the test makes one of its own first
// (its own standard handles stay as the C runtime holds them, and QProcess
// gives its children theirs).
#include "CConsoleStop.h"

#include <QProcess>

#include <windows.h>

namespace {

void ensureConsole()
{
    static const bool made = [] {
        if (GetConsoleWindow())
            return true;
        // Wine hands a program without a console a stand-in that sends no events.
        FreeConsole();
        return AllocConsole() != 0;
    }();
    if (!made)
        qWarning("CConsoleStop: no console of its own, error %lu", GetLastError());
}

} // namespace

void CConsoleStop::prepare(QProcess &process)
{
    ensureConsole();
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        // In this console (QProcess gives the child of a process without a
        // console window one of its own), in a group of its own.
        arguments->flags = (arguments->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_PROCESS_GROUP;
    });
}

bool CConsoleStop::request(QProcess &process)
{
    const DWORD group = DWORD(process.processId());
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group))
        return true;
    // Wine 8 sends Ctrl+C between processes but not Ctrl+Break; the stop
    // handler takes both.
    qInfo("CConsoleStop: no Ctrl+Break (error %lu), Ctrl+C to group %lu", GetLastError(), group);
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, group) != 0;
}
