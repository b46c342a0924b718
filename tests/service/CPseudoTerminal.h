#ifndef CPSEUDOTERMINAL_H
#define CPSEUDOTERMINAL_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/types.h>

// A program run on a pseudo-terminal of the test's own, as on a person's
// terminal: the terminal is its controlling terminal, so Ctrl+C typed there
// signals it, and the test can read the terminal's mode while and after it
// runs. POSIX only.
class CPseudoTerminal
{
public:
    CPseudoTerminal() = default;
    ~CPseudoTerminal();
    CPseudoTerminal(const CPseudoTerminal &) = delete;
    CPseudoTerminal &operator=(const CPseudoTerminal &) = delete;

    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &environment);
    // Reads what the terminal shows until text has shown occurrence times;
    // false after timeoutMs or when the program ended before.
    bool waitFor(const QByteArray &text, int occurrence, int timeoutMs);
    // As if typed on the terminal.
    bool type(const QByteArray &bytes);
    bool echoOn() const;
    void sendSignal(int signal);
    // False when the program still runs after timeoutMs; it is then killed.
    bool waitForExit(int timeoutMs);
    bool exitedNormally() const;
    int exitCode() const;
    int termSignal() const;
    // Everything the terminal showed.
    QByteArray transcript() const { return m_transcript; }

private:
    void readAvailable(int timeoutMs);

    int m_master = -1;
    int m_slave = -1;
    pid_t m_pid = -1;
    int m_status = 0;
    QByteArray m_transcript;
};

#endif
