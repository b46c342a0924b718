// Windows: a console control handler, run by the system on a thread of its
// own for Ctrl+C, Ctrl+Break and the console's closing.
#include "CStopSignal.h"

#include <windows.h>

namespace {

BOOL WINAPI onConsoleEvent(DWORD)
{
    CStopSignal::request();
    return TRUE;
}

} // namespace

void CStopSignal::install()
{
    // A program started in a process group of its own (by a service
    // manager, or a test that stops it alone) inherits Ctrl+C turned off:
    // it is turned on again, so that Ctrl+C stops it as Ctrl+Break does.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
