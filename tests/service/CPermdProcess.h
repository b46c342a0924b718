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
    // SIGTERM, and waits for the exit.
    void stop();
    // Signals: SIGKILL (waits for the exit), SIGSTOP, SIGCONT.
    void kill();
    void pause();
    void resume();
    qint64 pid() const { return m_process.processId(); }
    // What the daemon wrote to standard error so far.
    QString errors();

    // The name of the group the test process runs in.
    static QString ownGroup();

private:
    CServiceHome &m_home;
    const QString m_profile;
    const QString m_socket;
    QProcess m_process;
    QString m_errors;
};

#endif
