#include "CTerminal.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <termios.h>
#  include <unistd.h>
#endif

bool CTerminal::readLine(std::string &line)
{
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

#if defined(_WIN32)

bool CTerminal::stdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool CTerminal::readHidden(const char *prompt, std::string &line)
{
    // Echo goes off before the prompt shows, so nothing typed at it is echoed.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != 0;
    if (console)
        SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    const bool ok = readLine(line);
    if (console)
        SetConsoleMode(input, mode);
    std::fputs("\n", stderr);
    return ok;
}

#else

bool CTerminal::stdinIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

bool CTerminal::readHidden(const char *prompt, std::string &line)
{
    // Echo goes off before the prompt shows: what is typed at the prompt is
    // never echoed, nor discarded by the flush of the switch.
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    const bool ok = readLine(line);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    else
        std::fputs("\n", stderr);
    return ok;
}

#endif
