#ifndef CTERMINALPROCESS_H
#define CTERMINALPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The face terminal simulator, `permctl terminal`, as a child process of
// the test in a given product home. Stopped (SIGTERM) at the latest when
// the object goes, so a failed check never leaves it running.
class CTerminalProcess
{
public:
    explicit CTerminalProcess(const QProcessEnvironment &environment);
    ~CTerminalProcess();
    CTerminalProcess(const CTerminalProcess &) = delete;
    CTerminalProcess &operator=(const CTerminalProcess &) = delete;

    // Starts `permctl terminal ARGUMENTS` and waits until it serves; false
    // with errorString() set.
    bool start(const QStringList &arguments);
    // Stops it as a person would (SIGTERM); true when it then ended with 0.
    bool stop();

    // Everything it wrote, standard output and error together.
    QByteArray output();
    QString errorString() const;

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_error;
};

#endif
