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
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
