#ifndef CTERMINALPROCESS_H
#define CTERMINALPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A face terminal as a child process of the test in a given product home:
// the simulator `permctl terminal`, or another terminal program given with
// the arguments it starts with. Stopped (SIGTERM, Ctrl+Break on Windows) at
// the latest when the object goes, so a failed check never leaves it running.
class CTerminalProcess
{
public:
    explicit CTerminalProcess(const QProcessEnvironment &environment);
    CTerminalProcess(const QProcessEnvironment &environment, const QString &program, const QStringList &leading);
    ~CTerminalProcess();
    CTerminalProcess(const CTerminalProcess &) = delete;
    CTerminalProcess &operator=(const CTerminalProcess &) = delete;

    // Starts `permctl terminal ARGUMENTS` (or the other program) and waits
    // until it serves; false with errorString() set.
    bool start(const QStringList &arguments);
    // Stops it as a person would (CConsoleStop); true when it then ended with 0.
    bool stop();

    // Everything it wrote, standard output and error together.
    QByteArray output();
    // The same as text, read in the code page it writes (its locale's, on
    // Windows the ANSI code page).
    QString text();
    QString errorString() const;

private:
    const QString m_program;
    const QStringList m_leading;
    QProcess m_process;
    QByteArray m_output;
    QString m_error;
};

#endif
