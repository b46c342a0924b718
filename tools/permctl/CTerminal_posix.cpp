// POSIX: the terminal's mode by termios, put back by a signal handler.
#include "CTerminal.h"

#include <cstdio>
#include <iterator>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's mode before echo went off, for the signal handler.
termios g_saved;
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Puts the terminal's mode back, then lets the signal take its default
// action. Only async-signal-safe calls.
void restoreAndRaise(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

bool CTerminal::stdinIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

bool CTerminal::readHidden(const char *prompt, std::string &line)
{
    // Echo goes off before the prompt shows, so nothing typed at the prompt
    // is echoed. The mode changes at once (TCSANOW), never with TCSAFLUSH:
    // input typed ahead or pasted stays in the queue and is read as usual.
    const bool terminal = tcgetattr(STDIN_FILENO, &g_saved) == 0;
    struct sigaction previous[std::size(kRestoreSignals)];
    if (terminal) {
        struct sigaction restore = {};
        restore.sa_handler = restoreAndRaise;
        sigemptyset(&restore.sa_mask);
        for (const int signal : kRestoreSignals)
            sigaddset(&restore.sa_mask, signal);
        for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
            sigaction(kRestoreSignals[i], &restore, &previous[i]);
            // A signal that permctl was started to ignore stays ignored.
            if (previous[i].sa_handler == SIG_IGN)
                sigaction(kRestoreSignals[i], &previous[i], nullptr);
        }
        termios quiet = g_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    const bool ok = readLine(line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
            sigaction(kRestoreSignals[i], &previous[i], nullptr);
    } else {
        std::fputs("\n", stderr);
    }
    return ok;
}
