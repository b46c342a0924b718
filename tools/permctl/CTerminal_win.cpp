// Windows: the console's input mode, and a console control handler that puts
// it back on Ctrl+C.
#include "CTerminal.h"

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace {

// The console's input mode while echo is off, for the Ctrl+C handler.
HANDLE g_input = nullptr;
DWORD g_savedMode = 0;

BOOL WINAPI restoreOnBreak(DWORD)
{
    SetConsoleMode(g_input, g_savedMode);
    // The next handler, in the end the default one, ends the process.
    return FALSE;
}

} // namespace

bool CTerminal::stdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool CTerminal::readHidden(const char *prompt, std::string &line)
{
    // Echo goes off before the prompt shows: what is typed at the prompt is
    // never echoed.
    g_input = GetStdHandle(STD_INPUT_HANDLE);
    const bool console = GetConsoleMode(g_input, &g_savedMode) != 0;
    if (console) {
        SetConsoleCtrlHandler(restoreOnBreak, TRUE);
        SetConsoleMode(g_input, g_savedMode & ~DWORD(ENABLE_ECHO_INPUT));
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    const bool ok = readLine(line);
    if (console) {
        SetConsoleMode(g_input, g_savedMode);
        SetConsoleCtrlHandler(restoreOnBreak, FALSE);
    }
    std::fputs("\n", stderr);
    return ok;
}
