/*
 * Runs a program as the leader of a new session on a pseudo-terminal and collects what it shows in
 * m_transcript. The master end carries input and output; the test's slave end serves to read the
 * terminal's mode. start() forks, waitFor() and waitForExit() read output and reap the child, and
 * the exit queries then decode m_status. In the test process m_pid is positive only while there is
 * a child to reap, and each kill and waitpid depends on that.
 */
#include "CPseudoTerminal.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The null-terminated array that execve takes. The pointers reach into strings, which must outlive
// them unchanged.
std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

CPseudoTerminal::~CPseudoTerminal()
{
    if (m_pid > 0) {
        // SIGKILL cannot be caught, so the blocking waitpid gets its child and no zombie stays
        // behind.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    if (m_slave >= 0)
        close(m_slave);
    if (m_master >= 0)
        close(m_master);
}

bool CPseudoTerminal::start(const QString &program, const QStringList &args,
                            const QProcessEnvironment &environment)
{
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return false;
    const std::string slaveName = ptsname(m_master);
    // The test's own end of the terminal, to read its mode from.
    m_slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        return false;

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argStrings{QFile::encodeName(program).toStdString()};
    for (const QString &arg : args)
        argStrings.push_back(arg.toLocal8Bit().toStdString());
    std::vector<std::string> envStrings;
    for (const QString &entry : environment.toStringList())
        envStrings.push_back(entry.toLocal8Bit().toStdString());
    std::vector<char *> argv = pointersTo(argStrings);
    std::vector<char *> envp = pointersTo(envStrings);

    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // Only a session leader without a controlling terminal can take one with TIOCSCTTY.
        setsid();
        const int tty = open(slaveName.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
            _exit(126);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. start() returns true in the parent all the same, so the
        // failure shows as exit code 127, or 126 for the terminal above.
        _exit(127);
    }
    return true;
}

void CPseudoTerminal::readAvailable(int timeoutMs)
{
    pollfd fd = {m_master, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0 || !(fd.revents & POLLIN))
        return;
    char buffer[4096];
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n > 0)
        m_transcript.append(buffer, int(n));
}

bool CPseudoTerminal::waitFor(const QByteArray &text, int occurrence, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // The whole transcript is counted, not just new text: for a prompt's second showing, pass 2
    // even if the first was already waited for.
    while (m_transcript.count(text) < occurrence && waited.elapsed() < timeoutMs) {
        readAvailable(50);
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            // Output from just before the exit may still be waiting in the terminal.
            readAvailable(0);
            break;
        }
    }
    return m_transcript.count(text) >= occurrence;
}

bool CPseudoTerminal::type(const QByteArray &bytes)
{
    return write(m_master, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

bool CPseudoTerminal::echoOn() const
{
    termios mode{};
    return tcgetattr(m_slave, &mode) == 0 && (mode.c_lflag & ECHO);
}

void CPseudoTerminal::sendSignal(int signal)
{
    if (m_pid > 0)
        kill(m_pid, signal);
}

bool CPseudoTerminal::waitForExit(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (m_pid > 0 && waited.elapsed() < timeoutMs) {
        readAvailable(20);
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
    }
    readAvailable(0);
    // Also true when waitFor() has already reaped the child or none was started.
    if (m_pid <= 0)
        return true;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
    m_pid = -1;
    return false;
}

bool CPseudoTerminal::exitedNormally() const
{
    return WIFEXITED(m_status);
}

int CPseudoTerminal::exitCode() const
{
    // Exit codes run from 0 to 255, so -1 cannot be mistaken for one.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int CPseudoTerminal::termSignal() const
{
    return WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}
