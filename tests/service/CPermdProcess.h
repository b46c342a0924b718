#ifndef CPERMDPROCESS_H
#define CPERMDPROCESS_H

#include <QProcess>
#include <QString>

class CServiceHome;

// A permission daemon of a test's own, serving one profile of the test's
// product home on a socket inside it. The profile's transport is set to the
// daemon; the daemon's station role goes to the test process's own group
// unless the test names the role groups itself.
class CPermdProcess
{
public:
    CPermdProcess(CServiceHome &home, const QString &profile);
    ~CPermdProcess();

    QString socket() const { return m_socket; }
    // Starts the daemon and waits until it serves; false when it did not.
    bool start();
    // SIGTERM, and waits for the exit. On Windows the daemon's stop is a
    // console event, which Wine's console-less processes cannot send: the
    // process is ended as kill() does.
    void stop();
    // Ends the process at once (SIGKILL, TerminateProcess), waits for the exit.
    void kill();
    // SIGSTOP and SIGCONT; on Windows each of the process's threads is
    // suspended and resumed.
    void pause();
    void resume();
    qint64 pid() const { return m_process.processId(); }
    // What the daemon wrote to standard error so far.
    QString errors();

private:
    CServiceHome &m_home;
    const QString m_profile;
    const QString m_socket;
    QProcess m_process;
    QString m_errors;
};

#endif
