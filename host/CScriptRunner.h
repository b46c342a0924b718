#ifndef CSCRIPTRUNNER_H
#define CSCRIPTRUNNER_H

#include "CScript.h"

#include <QObject>
#include <QTimer>

class CHostSession;
class CHostWindow;
class CResultLog;

// Runs a scenario against the host session, one command after the other,
// without blocking the event loop: the panel's poll timer keeps running
// while the scenario waits or sleeps.
class CScriptRunner : public QObject
{
    Q_OBJECT

public:
    CScriptRunner(const CScript &script, CHostSession *session, CHostWindow *window,
                  CResultLog *log, QObject *parent = nullptr);

    // Starts once the window is on the screen (or after a bounded wait).
    void start();

signals:
    void finished(int exitCode);

private:
    void waitForWindow(int attemptsLeft);
    void runNext();
    void scheduleNext(int delayMs = 0);
    void onResultHandled();
    void onWaitTimeout();
    void finish(int exitCode);
    bool readPassword(const CScript::Command &command, QString *password);
    void error(const CScript::Command &command, const QString &message);

    CScript m_script;
    CHostSession *m_session;
    CHostWindow *m_window;
    CResultLog *m_log;
    // Active while a wait-signal command waits.
    QTimer m_waitTimer;
    int m_next = 0;
    int m_unclaimedResults = 0;
    bool m_finished = false;
};

#endif
